// One live session in the real host (build/<profile>/host/lexora with the embedded client),
// driven through WebKitWebDriver: the web view records from the PulseAudio server's default
// source, the virtual microphone that the test environment makes (scripts/lib/env.sh), while
// espeak-ng speech plays into it. The audio context starts without a gesture, the worklet and
// encoder run from the page scheme, the stream reaches the stand-in service (grammar
// recogniser), the spoken words appear, and stopping lands on the saved record.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, until as U } from 'selenium-webdriver';
import { HOST, scratchHome } from '../lib/host-env.mjs';
import { killService, startService } from '../lib/service.mjs';
import { playIntoMicrophone, speechWav } from '../lib/speech.mjs';
import { until } from '../lib/wait.mjs';
import { byTest, hostSignUp, startHost } from '../lib/webdriver.mjs';

const { env, remove } = scratchHome('lexora-live-host-');

let host;
let driver;
let dir;
let stopSpeaking = () => {};

const waitFor = (what, fn, timeout = 20000) => until(what, fn, { timeout, interval: 200 });
const el = (id) => driver.wait(U.elementLocated(byTest(id)), 20000);
const url = () => driver.getCurrentUrl();

before(async () => {
  assert.ok(existsSync(HOST), `${HOST} is built`);
  const sources = execFileSync('pactl', ['list', 'short', 'sources'], { env, encoding: 'utf8' });
  assert.match(sources, /\blexora_mic\b/, 'the test PulseAudio server has the virtual microphone');
  dir = mkdtempSync(join(tmpdir(), 'lexora-live-host-speech-'));
  // Two sentences of the service's test grammar, then a pause long enough to end a sentence.
  const wav = speechWav(dir, ['hello world', 'good morning everyone'], { pauseSeconds: 2 });
  host = await startHost({ env });
  driver = host.driver;
  stopSpeaking = playIntoMicrophone(wav, env);
});

after(async () => {
  stopSpeaking();
  await host?.stop();
  remove();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('a live session in the host records the PulseAudio microphone, shows what was said and saves it', async () => {
  await hostSignUp(driver, `host.live.${Date.now()}@example.com`, 'Host Tester');

  // The stand-in hears English only; it refuses the default source language (Chinese).
  await (await el('language-trigger-from')).click();
  await (await el('language-en')).click();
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
  // What plays into the virtual microphone comes back as words of the grammar.
  await waitFor(
    'spoken words in the live transcript',
    async () => /hello|world|morning|everyone/i.test(await (await el('live-transcript')).getText()),
    60000,
  );
  await (await el('stop-button')).click();
  await waitFor('the loading view', async () => /\/history\/detail\?parent_id=trans_[0-9a-f-]{36}&state=loading$/.test(await url()), 30000);
  const key = new URL(await url()).searchParams.get('parent_id');
  await waitFor('the saved record', async () => (await url()).endsWith(`/history/detail?parent_id=${key}`), 15000);
  await el('record-title');
  // The record's length comes from the audio the service decoded.
  const seconds = await (await el('record-duration')).getText();
  assert.notEqual(seconds, '00:00:00');
  await waitFor('the saved sentences', async () =>
    /hello|world|morning|everyone/i.test(await (await el('transcript-tab')).getText()),
  );
});

test('with the service down, Record in the host says so and leaves nothing running', async () => {
  await driver.get(new URL('/transcribe', await url()).href);
  await el('record-button');
  await killService();
  try {
    // /transcribe may still be moving on to the newest record, which draws Record anew: a button
    // found before that is stale and throws before any click, so it is looked up again.
    await waitFor('Record pressed', async () => {
      await (await el('record-button')).click();
      return true;
    });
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

// The words the stand-in stored for the live session `liveId` (its database, read directly).
const storedWords = (liveId) =>
  execFileSync(
    'sqlite3',
    [
      join(process.env.LEXORA_SERVICE_DATA, 'lexora.db'),
      `SELECT group_concat(s.text, ' ') FROM records r JOIN sentences s ON s.record_id = r.id WHERE r.real_time_id = '${liveId}';`,
    ],
    { encoding: 'utf8' },
  );

test('Quit while recording asks first, and "stop and save" ends the session properly before quitting', async () => {
  await driver.get(new URL('/transcribe', await url()).href);
  await waitFor('Record pressed', async () => {
    await (await el('record-button')).click();
    return true;
  });
  await waitFor('the live page', async () => /\/transcribe\/detail\?parent_id=aitranslateweb@/.test(await url()));
  const liveId = new URL(await url()).searchParams.get('parent_id');
  assert.match(liveId, /^aitranslateweb@[0-9a-f-]{36}$/);
  await waitFor(
    'spoken words in the live transcript',
    async () => /hello|world|morning|everyone/i.test(await (await el('live-transcript')).getText()),
    60000,
  );
  // Ctrl+Q on the host's window (no tray host runs here, so the shortcut is the way to quit).
  const win = execFileSync('xdotool', ['search', '--onlyvisible', '--class', 'lexora'], { env, encoding: 'utf8' })
    .trim()
    .split('\n')
    .at(-1);
  execFileSync('xdotool', ['windowfocus', '--sync', win], { env });
  execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+q'], { env });
  const dialog = await el('quit-dialog');
  assert.match(await dialog.getText(), /recording is in progress/i);
  // The host waits for the answer: still running well after its 3 s answer time.
  await new Promise((r) => setTimeout(r, 4000));
  assert.equal(new URL(await url()).searchParams.get('parent_id'), liveId);
  const buttons = await dialog.findElements(By.css('button'));
  const texts = await Promise.all(buttons.map((b) => b.getText()));
  await buttons[texts.indexOf('Stop and save')].click();
  // The process ends once the session ended: the driver loses its page.
  await waitFor(
    'the host to quit',
    async () => {
      try {
        await driver.getCurrentUrl();
        return false;
      } catch {
        return true;
      }
    },
    45000,
  );
  // The session ended properly before the quit: the record holds what was said.
  assert.match(storedWords(liveId), /hello|world|morning|everyone/i);
});
