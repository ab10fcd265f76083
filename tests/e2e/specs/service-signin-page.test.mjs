// The stand-in web site's browser sign-in page in a real Chromium: each way of finishing it
// (test Apple user, e-mail code, deny) sends the browser to the desktop app's loopback callback
// with the exact query the host listener reads, and the signed-in user's token works on the API.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, test } from 'node:test';
import { launchChromium } from '../lib/chromium.mjs';
import { codeFor, SERVICE } from '../lib/service.mjs';

let browser;
let callback; // stands in for the host's loopback listener
let port;
const hits = [];

before(async () => {
  callback = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname !== '/favicon.ico') hits.push(url);
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<p>done</p>');
  });
  await new Promise((ok) => callback.listen(0, '127.0.0.1', ok));
  port = callback.address().port;
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  callback?.close();
});

async function finish(path, act) {
  const page = await browser.newPage();
  const before = hits.length;
  await page.goto(`${SERVICE}${path}`);
  await act(page);
  await page.waitForURL(/^http:\/\/127\.0\.0\.1:\d+\/auth-callback\?/);
  await page.close();
  assert.equal(hits.length, before + 1);
  return hits.at(-1);
}

async function listWith(user) {
  const res = await fetch(`${SERVICE}/enhance/asr/list`, {
    headers: { 'X-Uid': String(user.uid), 'X-Token': user.token },
  });
  return res.status;
}

test('the test Apple user reaches the callback with the user record and the state', async () => {
  const url = await finish(`/signin?provider=apple&from=desktop&callback_port=${port}&state=st%20ate%261`, (page) =>
    page.click('#apple'),
  );
  assert.equal(url.pathname, '/auth-callback');
  assert.equal(url.searchParams.get('state'), 'st ate&1');
  const user = JSON.parse(url.searchParams.get('user'));
  assert.equal(user.provider, 'apple.com');
  assert.equal(user.state, 'st ate&1');
  assert.ok(user.token && user.uid && user.createTime);
  assert.equal(await listWith(user), 200);
});

test('an e-mail code sign-in reaches the callback; deny sends the error', async () => {
  const email = `e2e.site.${Date.now()}@example.com`;
  const url = await finish(`/signin?from=desktop&callback_port=${port}`, async (page) => {
    await page.fill('#email', email);
    await page.click('#emailForm button');
    await page.waitForSelector('#code');
    await page.fill('#code', await codeFor(email));
    await page.click('#codeForm button');
  });
  assert.equal(url.searchParams.get('state'), null);
  const user = JSON.parse(url.searchParams.get('user'));
  assert.equal(user.email, email);
  assert.equal(user.state, undefined);
  assert.equal(await listWith(user), 200);

  const denied = await finish(`/signin?provider=google&from=desktop&callback_port=${port}&state=x`, (page) =>
    page.click('#deny'),
  );
  assert.equal(denied.searchParams.get('error'), 'access_denied');
  assert.equal(denied.searchParams.get('user'), null);
  assert.equal(denied.searchParams.get('state'), 'x');
});
