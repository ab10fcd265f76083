// E-mail code sign-in in a real Chromium against the stand-in service: start redirect with and
// without a stored user, a new account through the name step, sign-out, and an existing account
// landing on the redirect target. The client is the production build in client/dist, served from
// http://localhost:3000 (the origin the stand-in service allows).
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchChromium } from '../lib/chromium.mjs';
import { closeServer, ORIGIN, serveDist } from '../lib/dist-server.mjs';
import { codeFor, SERVICE } from '../lib/service.mjs';
import { enterEmailCode } from '../lib/signin.mjs';
import { sleep } from '../lib/wait.mjs';

const SHOTS = process.env.LEXORA_SCREENSHOTS; // optional folder for screenshots of the pages

async function api(path, body) {
  const res = await fetch(`${SERVICE}${path}`, {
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
  server = await serveDist();
  await api('/lexoracenter/account/loginwithemail', { email: existing, language: 'en' });
  const user = await api('/lexoracenter/account/login', {
    client: 'web',
    authCode: await codeFor(existing),
    fullName: existing,
    provider: '127.0.0.1',
  });
  existingCreatedAt = user.createTime * 1000;
  browser = await launchChromium();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'en-US' });
  page = await context.newPage();
  page.on('pageerror', (e) => errors.push(String(e)));
});

after(async () => {
  await browser?.close();
  await closeServer(server);
});

const shot = async (name) => {
  if (SHOTS) await page.screenshot({ path: join(SHOTS, `${name}.png`) });
};

const signInByEmail = (email) => enterEmailCode(page, email, () => shot('signin-code'));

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
  if (wait > 0) await sleep(wait);
  await page.goto(`${ORIGIN}/signin?redirect=/collection`);
  await signInByEmail(existing);
  await page.waitForURL(`${ORIGIN}/collection`);
  await page.getByTestId('side-bar').waitFor();
  assert.deepEqual(errors, []);
});
