// Live sessions under failure and fast input, in a real Chromium against the stand-in, whose
// process this file takes down and up again. A fake microphone speaks sentences of the service's
// grammar. The page's getUserMedia and WebSocket are counted (not replaced) to see streams,
// sockets and the commands sent.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { fakeMicrophone, launchChromium } from '../lib/chromium.mjs';
import { closeServer, ORIGIN, serveDist } from '../lib/dist-server.mjs';
import { killService, startService } from '../lib/service.mjs';
import { signUp } from '../lib/signin.mjs';
import { sleep, until } from '../lib/wait.mjs';

const SAVED = 'Saved successfully';
let server;
let browser;
let dir;
let page;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'lexora-live-fail-'));
  const wav = join(dir, 'speech.wav');
  const pause = '<break time="1500ms"/>';
  execFileSync('espeak-ng', [
    '-v',
    'en-us',
    '-s',
    '140',
    '-m',
    '-w',
    wav,
    `<speak>hello world${pause}good morning everyone${pause}thank you very much${pause}can you hear me${pause}</speak>`,
  ]);
  server = await serveDist();
  browser = await launchChromium(fakeMicrophone(wav));
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, locale: 'en-US' });
  await context.grantPermissions(['microphone'], { origin: ORIGIN });
  await context.addInitScript(() => {
    const live = { gum: 0, streams: [], sockets: 0, sent: [], frames: [] };
    window.__live = live;
    const gum = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
    navigator.mediaDevices.getUserMedia = async (c) => {
      live.gum += 1;
      const s = await gum(c);
      live.streams.push(s);
      return s;
    };
    const Native = window.WebSocket;
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        live.sockets += 1;
      }
      send(data) {
        try {
          const header = JSON.parse(data).header ?? {};
          const name = header.name;
          if (name && name !== 'TranscriptionAudioPush') live.sent.push(name);
          if (name) live.frames.push({ name, task: header.task_id, at: performance.now() });
        } catch {
          // not ours to judge
        }
        return super.send(data);
      }
    };
  });
  page = await context.newPage();
  await signUp(page, ORIGIN, `live.fail.${Date.now()}@example.com`, 'Failure Tester');
  // The stand-in hears English only; it refuses the default source language (Chinese).
  await page.getByTestId('language-trigger-from').click();
  await page.getByTestId('language-en').click();
});

after(async () => {
  // Leave a running service behind for the specs that follow.
  await startService().catch(() => {});
  await browser?.close();
  await closeServer(server);
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const counters = () =>
  page.evaluate(() => ({
    gum: window.__live.gum,
    sockets: window.__live.sockets,
    stops: window.__live.sent.filter((n) => n === 'StopTranscription').length,
    liveTracks: window.__live.streams.flatMap((s) => s.getTracks()).filter((t) => t.readyState === 'live').length,
  }));
const toast = (text) => page.locator('[data-sonner-toast]', { hasText: text });
const sentenceTasks = () =>
  page.$$eval('[data-testid="live-origin"] [data-task-id]', (els) => [...new Set(els.map((e) => e.dataset.taskId))]);
const firstSentence = () =>
  page.locator('[data-testid="live-origin"] [data-task-id]').first().waitFor({ timeout: 60000 });
// The live view after Record; a wait that runs out says what the page showed instead.
const liveView = async () => {
  try {
    await page.getByTestId('live-record-view').waitFor({ timeout: 60000 });
  } catch (error) {
    const toasts = await page.locator('[data-sonner-toast]').allTextContents().catch(() => []);
    const button = await page.getByTestId('record-button').isEnabled({ timeout: 1000 }).catch(() => 'absent');
    error.message += `\n  page ${page.url()}, toasts ${JSON.stringify(toasts)}, record button enabled: ${button}`;
    throw error;
  }
};
const startRecording = async () => {
  // A reload brings back the default source language, which the stand-in refuses.
  await page.getByTestId('language-trigger-from').click();
  await page.getByTestId('language-en').click();
  await page.getByTestId('record-button').click();
  await liveView();
};
// A stalled service: the process stops answering while its connections stay open (no close).
const servicePid = () => Number(readFileSync(join(process.env.LEXORA_SERVICE_DATA, 'service.pid'), 'utf8'));
const freezeService = () => process.kill(servicePid(), 'SIGSTOP');
const thawService = () => process.kill(servicePid(), 'SIGCONT');
const MAY_BE_MISSING = 'may be missing';
const microphoneReleased = () =>
  until('the microphone to be released', async () => (await counters()).liveTracks === 0, { timeout: 15000 });

test('the service down before Record: an error, no save claim, nothing stuck', async () => {
  await killService();
  try {
    await page.getByTestId('record-button').click();
    await toast('cannot be reached').waitFor({ timeout: 20000 });
    await page.waitForURL(`${ORIGIN}/transcribe`, { timeout: 20000 });
    assert.equal(await toast(SAVED).count(), 0);
    await microphoneReleased();
    assert.equal(await page.getByTestId('record-button').isEnabled(), true);
  } finally {
    await startService();
  }
});

test('a double click on Record starts one session; Pause while stopping ends it once', async () => {
  await page.getByTestId('language-trigger-from').click();
  await page.getByTestId('language-en').click();
  const before = await counters();
  await page.getByTestId('record-button').dblclick();
  await liveView();
  await firstSentence();
  const during = await counters();
  assert.equal(during.gum - before.gum, 1, 'one microphone request');
  assert.equal(during.sockets - before.sockets, 1, 'one socket');
  // Pause right after Stop, in the same task: it must not bring the session back.
  await page.evaluate(() => {
    document.querySelector('[data-testid="stop-button"]').click();
    document.querySelector('[data-testid="pause-button"]').click();
  });
  await page.waitForURL(/\/history\/detail\?parent_id=trans_/, { timeout: 30000 });
  await toast(SAVED).first().waitFor();
  await sleep(1000);
  const end = await counters();
  assert.equal(end.stops - during.stops, 1, 'one StopTranscription');
  assert.equal(await toast(SAVED).count(), 1);
  await microphoneReleased();
});

test('the service killed mid-session and back within 10 s: one record with sentences from before and after', async () => {
  await page.goto(`${ORIGIN}/transcribe`);
  await startRecording();
  await firstSentence();
  // A second sentence on screen means the first one ended, so the service has stored it; an
  // unfinished one dies with the killed service.
  await until(
    'a finished sentence before the outage',
    () => page.locator('[data-testid="live-origin"] [data-task-id]').count().then((n) => n >= 2),
    { timeout: 60000 },
  );
  const firstTask = (await sentenceTasks())[0];
  await killService();
  await page.getByTestId('reconnecting').first().waitFor({ timeout: 15000 });
  await sleep(3000);
  await startService();
  await page.getByTestId('reconnecting').first().waitFor({ state: 'detached', timeout: 30000 });
  await until('a sentence of the continued task', async () => (await sentenceTasks()).length >= 2, {
    timeout: 60000,
  });
  await page.getByTestId('stop-button').click();
  await page.waitForURL(/\/history\/detail\?parent_id=trans_[0-9a-f-]{36}$/, { timeout: 45000 });
  await page.locator('[data-testid="record-paragraph"] [data-task-id]').first().waitFor({ timeout: 15000 });
  const saved = await page.$$eval('[data-testid="record-paragraph"] [data-task-id]', (els) => [
    ...new Set(els.map((e) => e.dataset.taskId)),
  ]);
  assert.ok(saved.includes(firstTask), 'the record holds sentences from before the outage');
  assert.ok(
    saved.some((t) => t !== firstTask),
    'the record holds sentences from after the outage',
  );
  // Audio the killed service had taken but not confirmed may be missing, and the user is told so.
  await toast(MAY_BE_MISSING).first().waitFor({ timeout: 15000 });
  assert.equal(await toast(SAVED).count(), 0);
});

test('the service frozen before the task starts: Stop ends with a truthful message and frees the controls', async () => {
  await page.goto(`${ORIGIN}/transcribe`);
  await page.getByTestId('record-button').waitFor();
  // The page's own requests (languages, account) first: frozen under them, the page never settles.
  await page.waitForLoadState('networkidle');
  freezeService();
  try {
    await page.getByTestId('record-button').click();
    await page.getByTestId('live-record-view').waitFor({ timeout: 60000 });
    await page.getByTestId('stop-button').click();
    // The stop waits at most 1 s for the recorder and 15 s for a task; 30 s leaves room for load.
    await toast('Nothing was saved').waitFor({ timeout: 30000 });
    assert.equal(await toast(SAVED).count(), 0);
    // Back on /transcribe, which may move on to the newest record.
    await page.waitForURL((u) => !u.href.includes('aitranslateweb'), { timeout: 15000 });
    await microphoneReleased();
    await page.getByTestId('stop-button').waitFor({ state: 'detached' });
  } finally {
    thawService();
  }
});

test('the service frozen 15 s mid-session: the dead connection is noticed, the record keeps both sides and says what may be missing', async () => {
  await page.goto(`${ORIGIN}/transcribe`);
  await startRecording();
  await until(
    'a finished sentence before the outage',
    () => page.locator('[data-testid="live-origin"] [data-task-id]').count().then((n) => n >= 2),
    { timeout: 60000 },
  );
  const firstTask = (await sentenceTasks())[0];
  const frozenAt = Date.now();
  freezeService();
  try {
    // No close arrives: only the unanswered keepalive tells that the connection is dead (within
    // about 10 s; the wait leaves room for a loaded machine, the freeze lasts at least 15 s).
    await page.getByTestId('reconnecting').first().waitFor({ timeout: 25000 });
  } finally {
    await sleep(Math.max(0, 15000 - (Date.now() - frozenAt)));
    thawService();
  }
  await page.getByTestId('reconnecting').first().waitFor({ state: 'detached', timeout: 30000 });
  await toast(MAY_BE_MISSING).first().waitFor({ timeout: 15000 });
  await until('a sentence of the continued task', async () => (await sentenceTasks()).length >= 2, {
    timeout: 60000,
  });
  await page.getByTestId('stop-button').click();
  await page.waitForURL(/\/history\/detail\?parent_id=trans_[0-9a-f-]{36}$/, { timeout: 45000 });
  await page.locator('[data-testid="record-paragraph"] [data-task-id]').first().waitFor({ timeout: 15000 });
  const saved = await page.$$eval('[data-testid="record-paragraph"] [data-task-id]', (els) => [
    ...new Set(els.map((e) => e.dataset.taskId)),
  ]);
  assert.ok(saved.includes(firstTask), 'the record holds sentences from before the outage');
  assert.ok(
    saved.some((t) => t !== firstTask),
    'the record holds sentences from after the outage',
  );
  assert.equal(await toast(SAVED).count(), 0, 'no claim that nothing was lost');
});

test('the service killed and not restarted: a truthful message and no stuck state', async () => {
  await page.goto(`${ORIGIN}/transcribe`);
  await startRecording();
  await firstSentence();
  await killService();
  try {
    await toast('could not be reached again').waitFor({ timeout: 45000 });
    assert.equal(await toast(SAVED).count(), 0);
    await microphoneReleased();
    await page.getByTestId('live-banner').waitFor({ state: 'detached' });
    await page.getByTestId('stop-button').waitFor({ state: 'detached' });
  } finally {
    await startService();
  }
});

test('a language change mid-sentence keeps the words said during the restart', async () => {
  await page.goto(`${ORIGIN}/transcribe`);
  await startRecording();
  await firstSentence();
  // Mid-sentence: a sentence has begun and is still open.
  const open = () =>
    page.$$eval('[data-testid="live-origin"] [data-task-id]', (els) => els.length);
  const seen = await open();
  await until('a new sentence in progress', async () => (await open()) > seen, { timeout: 30000, interval: 50 });
  const changedAt = await page.evaluate(() => performance.now());
  await page.getByTestId('language-trigger-to').click();
  await page.getByTestId('language-fr').click();
  // The new task gets, at its start and in one go, what was captured while it restarted (at least
  // the 1 s before the old task is stopped, 50 chunks a second).
  let burst = 0;
  let restartMs = 0;
  await until(
    'audio of the new task',
    async () => {
      const frames = await page.evaluate(() => window.__live.frames);
      const start = frames.findLast((f) => f.name === 'StartTranscription');
      if (!start || start.at < changedAt) return false;
      const audio = frames.filter((f) => f.name === 'TranscriptionAudioPush' && f.task === start.task);
      if (audio.length === 0) return false;
      // Sent in one go: within 100 ms of the first (live capture adds one chunk per 20 ms).
      burst = audio.filter((f) => f.at - audio[0].at < 100).length;
      restartMs = audio[0].at - changedAt;
      return true;
    },
    { timeout: 30000 },
  );
  assert.ok(
    burst >= 45,
    `${burst} chunks of the ${Math.round(restartMs)} ms restart reached the new task at its start`,
  );
  // And the words go on in the new task.
  await until('a sentence of the new task', async () => (await sentenceTasks()).length >= 2, { timeout: 60000 });
  await page.getByTestId('stop-button').click();
  await page.waitForURL(/\/history\/detail\?parent_id=trans_/, { timeout: 45000 });
});
