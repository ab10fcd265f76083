// One live session in the real host (build/<profile>/host/lexora with the embedded client),
// driven through WebKitWebDriver: WebKit's mock capture device feeds the microphone, the audio
// context starts without a gesture, the worklet and encoder run from the page scheme, the
// stream reaches the stand-in service, and stopping lands on the saved record, whose length
// shows that audio arrived.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { By, until as U } from 'selenium-webdriver';
import { HOST, scratchHome } from '../lib/host-env.mjs';
import { codeFor, killService, startService } from '../lib/service.mjs';
import { until } from '../lib/wait.mjs';
import { startHost } from '../lib/webdriver.mjs';

const { env, remove } = scratchHome('lexora-live-host-');

let host;
let driver;

const waitFor = (what, fn, timeout = 20000) => until(what, fn, { timeout, interval: 200 });
const byTest = (id) => By.css(`[data-testid="${id}"]`);
const el = (id) => driver.wait(U.elementLocated(byTest(id)), 20000);
const url = () => driver.getCurrentUrl();

before(async () => {
  assert.ok(existsSync(HOST), `${HOST} is built`);
  host = await startHost({ env, args: ['--mock-capture-devices'] });
  driver = host.driver;
});

after(async () => {
  await host?.stop();
  remove();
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

test('with the service down, Record in the host says so and leaves nothing running', async () => {
  await driver.get(new URL('/transcribe', await url()).href);
  await el('record-button');
  await killService();
  try {
    await (await el('record-button')).click();
    await waitFor('the error toast', async () => {
      const toasts = await driver.findElements(By.css('[data-sonner-toast]'));
      const texts = await Promise.all(toasts.map((t) => t.getText()));
      assert.ok(!texts.some((x) => x.includes('Saved successfully')));
      return texts.some((x) => x.includes('cannot be reached'));
    }, 45000);
    // Back where Record was pressed (/transcribe opens the newest record when there is one).
    await waitFor('the live page to be left', async () => !(await url()).includes('aitranslateweb'));
    await waitFor('Record to be usable again', async () => (await el('record-button')).isEnabled());
    assert.equal((await driver.findElements(byTest('live-banner'))).length, 0);
  } finally {
    await startService();
  }
});
