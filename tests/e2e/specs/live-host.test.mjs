// One live session in the real host (build/<profile>/host/lexora with the embedded client),
// driven through WebKitWebDriver: WebKit's mock capture device feeds the microphone, the audio
// context starts without a gesture, the worklet and encoder run from the page scheme, the
// stream reaches the stand-in service, and stopping lands on the saved record, whose length
// shows that audio arrived.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, Capabilities, until as U, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';

const BUILD = process.env.LEXORA_BUILD_DIR;
const HOST = BUILD && join(BUILD, 'host', 'lexora');
const SERVICE_LOG = process.env.LEXORA_SERVICE_LOG;

const home = mkdtempSync(join(tmpdir(), 'lexora-live-host-'));
const env = {
  ...process.env,
  HOME: home,
  XDG_DATA_HOME: join(home, 'data'),
  XDG_CONFIG_HOME: join(home, 'config'),
  XDG_CACHE_HOME: join(home, 'cache'),
  XDG_RUNTIME_DIR: join(home, 'run'),
};
if (!env.PULSE_SERVER && process.env.XDG_RUNTIME_DIR) {
  env.PULSE_SERVER = `unix:${join(process.env.XDG_RUNTIME_DIR, 'pulse', 'native')}`;
}
spawnSync('mkdir', ['-m', '700', '-p', env.XDG_RUNTIME_DIR]);

let driverProc;
let driver;

function freePort() {
  return new Promise((ok) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

async function waitFor(what, fn, ms = 20000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const v = await fn().catch(() => null);
    if (v) return v;
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`timed out waiting for ${what}`);
}

async function codeFor(email) {
  const pattern = new RegExp(`sign-in code for ${email.replace(/[.+]/g, '\\$&')}: (\\d{6})`, 'g');
  return waitFor('the sign-in code', async () => {
    const codes = [...(await readFile(SERVICE_LOG, 'utf8')).matchAll(pattern)];
    return codes.at(-1)?.[1];
  });
}

const byTest = (id) => By.css(`[data-testid="${id}"]`);
const el = (id) => driver.wait(U.elementLocated(byTest(id)), 20000);
const url = () => driver.getCurrentUrl();

before(async () => {
  assert.ok(BUILD, 'LEXORA_BUILD_DIR is set by scripts/test');
  assert.ok(SERVICE_LOG, 'LEXORA_SERVICE_LOG is set by tests/e2e/run');
  const port = await freePort();
  driverProc = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' });
  await waitFor('the driver', async () => (await fetch(`http://127.0.0.1:${port}/status`)).ok);
  driver = await WebDriver.createSession(
    new Executor(new HttpClient(`http://127.0.0.1:${port}`)),
    new Capabilities({ 'webkitgtk:browserOptions': { binary: HOST, args: ['--automation', '--mock-capture-devices'] } }),
  );
});

after(async () => {
  await driver?.quit().catch(() => {});
  driverProc?.kill();
  rmSync(home, { recursive: true, force: true });
});

test('a live session in the host streams microphone audio to the service and produces a record', async () => {
  const email = `host.live.${Date.now()}@example.com`;
  await (await el('email-input')).sendKeys(email);
  await (await el('email-continue')).click();
  await (await el('code-input')).sendKeys(await codeFor(email));
  await (await el('code-continue')).click();
  await (await el('name-input')).sendKeys('Host Tester');
  await (await el('name-continue')).click();
  await waitFor('the transcribe page', async () => (await url()).endsWith('/transcribe'));

  await (await el('record-button')).click();
  await waitFor('the live page', async () => /\/transcribe\/detail\?parent_id=aitranslateweb@/.test(await url()));
  // The elapsed time advances only on one-second ticks of captured audio while the service's
  // task runs: the graph started without a gesture and the start message was accepted.
  await waitFor(
    'two seconds of streamed audio',
    async () => {
      const t = await (await el('elapsed-time')).getText();
      return t >= '00:00:02';
    },
    30000,
  );
  await (await el('stop-button')).click();
  await waitFor('the loading view', async () => /\/history\/detail\?parent_id=trans_[0-9a-f-]{36}&state=loading$/.test(await url()), 30000);
  const key = new URL(await url()).searchParams.get('parent_id');
  await waitFor('the saved record', async () => (await url()).endsWith(`/history/detail?parent_id=${key}`), 15000);
  await el('record-title');
  // The record's length comes from the audio the service decoded.
  const seconds = await (await el('record-duration')).getText();
  assert.notEqual(seconds, '00:00:00');
});
