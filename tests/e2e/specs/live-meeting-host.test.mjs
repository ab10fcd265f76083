// Computer audio as the live session's source in the real host, against the test PulseAudio
// server (scripts/lib/env.sh: a null sink "lexora_null" as the default output, a virtual
// microphone "lexora_mic"). Speech played into the default OUTPUT sink is transcribed and saved;
// the capture follows a change of the default sink mid-session; microphone and computer audio
// are heard together; a capture that cannot start is told and records nothing.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, until as U } from 'selenium-webdriver';
import { HOST, scratchHome } from '../lib/host-env.mjs';
import { playIntoMicrophone, playIntoOutput, speechWav } from '../lib/speech.mjs';
import { until } from '../lib/wait.mjs';
import { byTest, hostSignUp, startHost } from '../lib/webdriver.mjs';

const { env, remove } = scratchHome('lexora-meeting-host-');

let host;
let driver;
let dir;
const stops = [];

const waitFor = (what, fn, timeout = 20000) => until(what, fn, { timeout, interval: 200 });
const el = (id) => driver.wait(U.elementLocated(byTest(id)), 20000);
const url = () => driver.getCurrentUrl();
const pactl = (...args) => execFileSync('pactl', args, { env, encoding: 'utf8' });
const play = (stop) => {
  stops.push(stop);
  return stop;
};
const transcript = async () => (await el('live-transcript')).getText();

/** `wav`, padded with silence at the start and the end to `seconds`, so two loops keep apart. */
function padded(wav, name, seconds, leadSeconds = 0) {
  const buf = readFileSync(wav);
  const rate = buf.readUInt32LE(24);
  const data = buf.subarray(44);
  const lead = Buffer.alloc(Math.round(rate * leadSeconds) * 2);
  const tail = Buffer.alloc(Math.max(0, Math.round(rate * seconds) * 2 - lead.length - data.length));
  const body = Buffer.concat([lead, data, tail]);
  const header = Buffer.from(buf.subarray(0, 44));
  header.writeUInt32LE(36 + body.length, 4);
  header.writeUInt32LE(body.length, 40);
  const file = join(dir, name);
  writeFileSync(file, Buffer.concat([header, body]));
  return file;
}

// The choice sits beside Record, on /transcribe and on a record's page alike. An option is
// clicked directly: the select's own popup is a native menu outside the page.
async function chooseSource(value) {
  await waitFor(`option ${value}`, async () => {
    await (await el(`audio-source-${value}`)).click();
    return true;
  });
  await waitFor(`source ${value}`, async () => (await (await el('audio-source')).getAttribute('value')) === value);
}

async function record() {
  // The stand-in hears English only, and the end of a session sets the source language back.
  await (await el('language-trigger-from')).click();
  await (await el('language-en')).click();
  await waitFor('Record pressed', async () => {
    await (await el('record-button')).click();
    return true;
  });
  await waitFor('the live page', async () => /\/transcribe\/detail\?parent_id=aitranslateweb@/.test(await url()), 30000);
}

async function stopAndOpenRecord() {
  await (await el('stop-button')).click();
  await waitFor('the saved record', async () => /\/history\/detail\?parent_id=trans_[0-9a-f-]{36}$/.test(await url()), 45000);
  return (await el('transcript-tab')).getText();
}

const toasts = async () =>
  Promise.all((await driver.findElements(By.css('[data-sonner-toast]'))).map((t) => t.getText()));

before(async () => {
  assert.ok(existsSync(HOST), `${HOST} is built`);
  assert.match(pactl('get-default-sink'), /lexora_null/, 'the test server plays into the null sink');
  dir = mkdtempSync(join(tmpdir(), 'lexora-meeting-speech-'));
  host = await startHost({ env });
  driver = host.driver;
  await hostSignUp(driver, `host.meeting.${Date.now()}@example.com`, 'Meeting Tester');
});

after(async () => {
  for (const stop of stops) stop();
  try {
    pactl('set-default-sink', 'lexora_null');
  } catch {}
  await host?.stop();
  remove();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('computer audio: what plays on the default output is transcribed, also after the output changes', async () => {
  await chooseSource('system');
  await record();
  await waitFor('the indicator', async () => (await (await el('system-audio-indicator')).getAttribute('data-state')) === 'on');
  // Nothing plays into the microphone: every word comes from the output sink.
  const stopFirst = play(playIntoOutput(speechWav(dir, ['hello world'], { pauseSeconds: 2, name: 'a.wav' }), env));
  await waitFor('words from the output sink', async () => /hello|world/i.test(await transcript()), 60000);
  // The elapsed time advances with the seconds of computer audio sent.
  await waitFor('elapsed time', async () => (await (await el('elapsed-time')).getText()) >= '00:00:02', 30000);
  stopFirst();

  // Another output becomes the default (headphones plugged in): the capture follows it.
  const module = pactl('load-module', 'module-null-sink', 'sink_name=lexora_other', 'rate=44100', 'channels=2').trim();
  try {
    pactl('set-default-sink', 'lexora_other');
    play(playIntoOutput(speechWav(dir, ['see you later'], { pauseSeconds: 2, name: 'b.wav' }), env, 'lexora_other'));
    await waitFor(
      'words from the new default output, or word that computer audio stopped',
      async () =>
        /later/i.test(await transcript()) ||
        (await (await el('system-audio-indicator')).getAttribute('data-state')) === 'stopped',
      60000,
    );
    assert.match(await transcript(), /later/i, 'the capture followed the new default output');
    const saved = await stopAndOpenRecord();
    assert.match(saved, /hello|world/i);
    assert.match(saved, /later/i);
  } finally {
    for (const stop of stops) stop();
    pactl('set-default-sink', 'lexora_null');
    pactl('unload-module', module);
  }
  assert.equal((await driver.findElements(byTest('system-audio-indicator'))).length, 0, 'capture ended with the session');
});

test('a reload mid-session ends the capture of computer audio', async () => {
  const streams = () => pactl('list', 'short', 'source-outputs').trim().split('\n').filter(Boolean).length;
  const idle = streams();
  await chooseSource('system');
  await record();
  await waitFor('the indicator', async () => (await (await el('system-audio-indicator')).getAttribute('data-state')) === 'on');
  assert.ok(streams() > idle, 'the host records from the output');
  // The page goes without a word, as a crashed or hung one would: its own stop on leaving never runs.
  await driver.executeScript(`window.addEventListener('pagehide', (e) => e.stopImmediatePropagation(), { capture: true });`);
  await driver.navigate().refresh();
  // The page that started the capture is gone; nothing may go on recording the computer's sound.
  await waitFor('the capture ended', async () => streams() === idle, 20000);
  await chooseSource('microphone');
});

test('microphone and computer audio: both voices are heard in one session', async () => {
  await chooseSource('both');
  // Eight-second loops, the microphone's sentence in the first half and the output's in the
  // second, so the two do not talk over each other.
  const mic = padded(speechWav(dir, ['good morning everyone'], { pauseSeconds: 0, name: 'm0.wav' }), 'm.wav', 8);
  const out = padded(speechWav(dir, ['thank you very much'], { pauseSeconds: 0, name: 'o0.wav' }), 'o.wav', 8, 4);
  await record();
  play(playIntoMicrophone(mic, env));
  play(playIntoOutput(out, env));
  await waitFor(
    'both sentences',
    async () => {
      const text = await transcript();
      return /morning|everyone/i.test(text) && /thank|much/i.test(text);
    },
    90000,
  );
  for (const stop of stops) stop();
  const saved = await stopAndOpenRecord();
  assert.match(saved, /morning|everyone/i);
  assert.match(saved, /thank|much/i);
});

test('without an output device, computer audio is told as unavailable and nothing is recorded', async () => {
  await chooseSource('system');
  // Every sink goes (the virtual microphone with its sink); they come back as the setup made them.
  const modules = pactl('list', 'short', 'modules')
    .split('\n')
    .filter((l) => /module-(null-sink|remap-source)\t/.test(l))
    .map((l) => l.split('\t'));
  for (const [id] of [...modules].reverse()) pactl('unload-module', id);
  try {
    await waitFor('no sinks', async () => pactl('list', 'short', 'sinks').trim() === '');
    const before = await url();
    await waitFor('Record pressed', async () => {
      await (await el('record-button')).click();
      return true;
    });
    await waitFor('the error', async () => (await toasts()).some((t) => t.includes('no sound output device')), 30000);
    assert.equal(await url(), before, 'no live page opened');
    assert.equal((await driver.findElements(byTest('live-banner'))).length, 0);
    assert.equal((await driver.findElements(byTest('system-audio-indicator'))).length, 0);
    await waitFor('Record usable again', async () => (await el('record-button')).isEnabled());
  } finally {
    for (const [, name, args] of modules) pactl('load-module', name, ...(args ? args.split(' ') : []));
    pactl('set-default-sink', 'lexora_null');
    pactl('set-default-source', 'lexora_mic');
  }
});
