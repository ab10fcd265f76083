// E-mail code sign-in in a real Chromium against the stand-in service: start redirect with and
// without a stored user, a new account through the name step, sign-out, and an existing account
// landing on the redirect target. The client is the production build in client/dist, served from
// http://localhost:3000 (the origin the stand-in service allows).
import assert from 'node:assert/strict';
import { readFile, stat } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, normalize, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const DIST = resolve(fileURLToPath(import.meta.url), '../../../../client/dist');
const ORIGIN = 'http://localhost:3000';
const SERVICE_LOG = process.env.LEXORA_SERVICE_LOG;
const SHOTS = process.env.LEXORA_SCREENSHOTS; // optional folder for screenshots of the pages

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.json': 'application/json',
  '.wasm': 'application/wasm',
};

// Static files of the build; every other path gets index.html (the app routes in the page).
function serveDist() {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, ORIGIN).pathname));
    let file = join(DIST, path);
    if (!file.startsWith(DIST)) file = join(DIST, 'index.html');
    try {
      if (!(await stat(file)).isFile()) throw new Error('not a file');
    } catch {
      file = join(DIST, 'index.html');
    }
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(await readFile(file));
  });
  return new Promise((ok, fail) => {
    server.once('error', fail);
    server.listen(3000, 'localhost', () => ok(server));
  });
}

async function codeFor(email) {
  assert.ok(SERVICE_LOG, 'LEXORA_SERVICE_LOG is set by tests/e2e/run');
  const pattern = new RegExp(`sign-in code for ${email.replace(/[.+]/g, '\\$&')}: (\\d{6})`, 'g');
  for (let i = 0; i < 100; i++) {
    const text = await readFile(SERVICE_LOG, 'utf8').catch(() => '');
    const codes = [...text.matchAll(pattern)];
    if (codes.length) return codes.at(-1)[1];
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`no sign-in code for ${email} in the service log`);
}

const API = 'http://127.0.0.1:17380';

async function api(path, body) {
  const res = await fetch(`${API}${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  const reply = await res.json();
  assert.equal(reply.code, 1000, `${path}: ${JSON.stringify(reply)}`);
  return reply.result;
}

// An account counts as new for a minute after it was created; the "existing account" case needs
// one older than that, so it is created first and the last test waits out the rest of the minute.
const existing = `e2e.existing.${Date.now()}@example.com`;
let existingCreatedAt = 0;

let server;
let browser;
let page;
const errors = [];

before(async () => {
  await stat(join(DIST, 'index.html')); // the client must be built (scripts/build does it)
  server = await serveDist();
  await api('/lexoracenter/account/loginwithemail', { email: existing, language: 'en' });
  const user = await api('/lexoracenter/account/login', {
    client: 'web',
    authCode: await codeFor(existing),
    fullName: existing,
    provider: '127.0.0.1',
  });
  existingCreatedAt = user.createTime * 1000;
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'en-US' });
  page = await context.newPage();
  page.on('pageerror', (e) => errors.push(String(e)));
});

after(async () => {
  await browser?.close();
  await new Promise((r) => (server ? server.close(r) : r()));
});

const shot = async (name) => {
  if (SHOTS) await page.screenshot({ path: join(SHOTS, `${name}.png`) });
};

async function signInByEmail(email) {
  await page.getByTestId('email-input').fill(email);
  await page.getByTestId('email-continue').click();
  await page.getByText('Enter code').waitFor();
  await shot('signin-code');
  const code = await codeFor(email);
  await page.getByTestId('code-input').fill(code);
  await page.getByTestId('code-continue').click();
}

const storedUser = () => page.evaluate(() => JSON.parse(localStorage.getItem('user') ?? 'null'));

test('start redirect without a stored user goes to /signin', async () => {
  await page.goto(`${ORIGIN}/collection`);
  await page.waitForURL(`${ORIGIN}/signin`);
  await page.getByText('Log in to unlock more advanced features').waitFor();
  await shot('signin-email');
});

const email = `e2e.${Date.now()}@example.com`;

test('a new account signs in by e-mail code, names itself and lands on /transcribe', async () => {
  await signInByEmail(email);
  await page.getByText('What’s your name?').waitFor();
  await shot('signin-name');
  await page.getByTestId('name-input').fill('Ada Lovelace');
  await page.getByTestId('name-continue').click();
  await page.waitForURL(`${ORIGIN}/transcribe`);
  await page.getByTestId('side-bar').waitFor();
  const stored = await storedUser();
  assert.equal(stored.version, 0);
  assert.ok(stored.state.user.uid);
  assert.ok(stored.state.user.token);
  await shot('transcribe');
});

test('start redirect with a stored user goes to /transcribe', async () => {
  await page.goto(`${ORIGIN}/collection`);
  await page.waitForURL(`${ORIGIN}/transcribe`);
  await page.getByTestId('side-bar').waitFor();
  // The name step stores the name at the service; the signed-in record keeps the one it came with.
  const { name } = (await storedUser()).state.user;
  assert.equal(await page.getByTestId('user-button').innerText(), `${name.charAt(0).toUpperCase()}\n${name}`);
});

test('sign-out clears the user and shows /signin', async () => {
  await page.getByTestId('user-button').click();
  await page.getByTestId('logout').click();
  await page.waitForURL(`${ORIGIN}/signin`);
  await page.getByTestId('email-input').waitFor();
  assert.equal((await storedUser()).state.user, null);
});

test('an existing account goes to the redirect target', { timeout: 120_000 }, async () => {
  const wait = existingCreatedAt + 61_000 - Date.now();
  if (wait > 0) await new Promise((r) => setTimeout(r, wait));
  await page.goto(`${ORIGIN}/signin?redirect=/collection`);
  await signInByEmail(existing);
  await page.waitForURL(`${ORIGIN}/collection`);
  await page.getByTestId('side-bar').waitFor();
  assert.deepEqual(errors, []);
});
