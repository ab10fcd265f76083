// Speakers, share, copy, export and delete end to end in Chromium against the stand-in service,
// on one recording of two voices (espeak-ng's low default voice and its high "f3" variant) made
// with speaker labels on.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { fakeMicrophone, launchChromium } from '../lib/chromium.mjs';
import { closeServer, ORIGIN, serveDist } from '../lib/dist-server.mjs';
import { SERVICE } from '../lib/service.mjs';
import { signUp } from '../lib/signin.mjs';
import { speechWav } from '../lib/speech.mjs';
import { until } from '../lib/wait.mjs';

// Sentences of the service's built-in grammar, voice by voice.
const SPOKEN = [
  ['en-us', 'hello world'],
  ['en-us+f3', 'good morning everyone'],
  ['en-us', 'thank you very much'],
  ['en-us+f3', 'can you hear me'],
];

let server;
let browser;
let page;
let dir;
let recordKey = '';
const errors = [];

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'lexora-share-'));
  const wav = speechWav(dir, SPOKEN, { name: 'two-voices.wav' });
  server = await serveDist();
  browser = await launchChromium(fakeMicrophone(wav));
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, locale: 'en-US', acceptDownloads: true });
  await context.grantPermissions(['microphone', 'clipboard-read', 'clipboard-write'], { origin: ORIGIN });
  page = await context.newPage();
  page.on('pageerror', (e) => errors.push(String(e)));
});

after(async () => {
  await browser?.close();
  await closeServer(server);
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const chipNames = () => page.$$eval('[data-testid="record-paragraph"] [data-testid="speaker-name"]', (els) => els.map((e) => e.textContent));
const count = async (name) => (await chipNames()).filter((n) => n === name).length;
const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
const popover = () => page.getByTestId('speaker-popover');

/** Opens the badge of the first saved paragraph whose speaker shows `name`. */
async function openChip(name) {
  await page.locator('[data-testid="record-paragraph"] [data-testid="speaker-chip"]', { hasText: name }).first().click();
  await popover().getByTestId('speaker-suggestions').or(popover().getByTestId('speaker-search')).first().waitFor();
}

async function tag(name) {
  await popover().getByTestId('speaker-search').fill(name);
  const bound = page.waitForResponse((r) => r.url().includes('/speaker/bind') && r.request().method() === 'POST');
  await popover().getByTestId('speaker-tag').click();
  assert.equal((await (await bound).json()).code, 1000);
}

const closePopover = () => page.keyboard.press('Escape');

/** The record as the service holds it, read with the page's own identity. */
async function detail() {
  const user = await page.evaluate(() => JSON.parse(localStorage.getItem('user')).state.user);
  const r = await fetch(`${SERVICE}/enhance/asr/detail?parent_id=${recordKey}&format=markdown`, {
    headers: { 'X-Uid': String(user.uid), 'X-Token': user.token },
  });
  return (await r.json()).result;
}

// Each sentence is followed by a space unless it already ends with one (formatted sentences do).
const spaced = (text) => (/\s$/.test(text) ? text : `${text} `);

test('a two-voice session shows two speakers; one is named in the live view', async () => {
  await signUp(page, ORIGIN, `share.${Date.now()}@example.com`, 'Share Tester');
  // The app may still be storing its settings from the sign-in when the test writes them, so the
  // write is repeated until the reloaded page has kept it.
  const labelsOn = () =>
    page.evaluate(() => JSON.parse(localStorage.getItem('transcribing-setting') ?? '{}').state?.speaker_diarization === 1);
  await until('speaker labels switched on', async () => {
    await page.evaluate(() =>
      localStorage.setItem('transcribing-setting', JSON.stringify({ state: { speaker_diarization: 1 }, version: 0 })),
    );
    await page.reload();
    await page.getByTestId('record-button').waitFor();
    await page.waitForTimeout(500);
    return labelsOn();
  });
  // The stand-in hears English only; it refuses the default source language (Chinese).
  await page.getByTestId('language-trigger-from').click();
  await page.getByTestId('language-en').click();
  await page.getByTestId('record-button').click();
  await page.waitForURL(/\/transcribe\/detail\?parent_id=aitranslateweb@/);
  const liveNames = () =>
    page.$$eval('[data-testid="live-paragraph"] [data-testid="speaker-name"]', (els) => els.map((e) => e.textContent));
  await until('two detected speakers in the live view', async () => new Set(await liveNames()).size >= 2, { timeout: 90_000 });

  await page.locator('[data-testid="live-paragraph"] [data-testid="speaker-chip"]').first().click();
  await tag('Ann');
  await closePopover();
  await until('the live view names the first speaker', async () => (await liveNames())[0] === 'Ann', { timeout: 10_000 });

  await page.getByTestId('stop-button').click();
  await page.waitForURL(/\/history\/detail\?parent_id=trans_[0-9a-f-]{36}$/, { timeout: 45_000 });
  recordKey = new URL(page.url()).searchParams.get('parent_id');
  await page.getByTestId('record-paragraph').first().waitFor({ timeout: 15_000 });
  assert.ok((await chipNames()).includes('Ann'), 'the saved record keeps the name given live');
});

test('speakers are named, renamed for one paragraph, untagged and deleted in the saved record', async () => {
  const other = (await chipNames()).find((n) => n !== 'Ann');
  assert.ok(other, 'a second detected speaker');
  await openChip(other);
  await tag('Bob');
  await until('every paragraph of that speaker is named', async () => (await count(other)) === 0 && (await count('Bob')) > 0);
  await closePopover();

  const bobs = await count('Bob');
  await openChip('Bob');
  await tag('Cyd');
  await until('only that paragraph is renamed', async () => (await count('Cyd')) === 1 && (await count('Bob')) === bobs - 1);
  await closePopover();

  await openChip('Cyd');
  const untag = popover().locator('[data-testid="speaker-suggestion"][data-bound="true"]').getByTestId('speaker-untag');
  await untag.click();
  await until('the paragraph shows its detected speaker again', async () => (await count('Cyd')) === 0 && (await count(other)) === 1);
  await closePopover();

  if (bobs > 1) {
    await openChip('Bob');
    await popover().locator('[data-testid="speaker-suggestion"]', { hasText: 'Bob' }).getByTestId('speaker-delete').click();
    await popover().getByTestId('speaker-delete-confirm').waitFor();
    await popover().getByTestId('speaker-delete-ok').click();
    await until('the deleted speaker is gone', async () => (await count('Bob')) === 0);
    await closePopover();
  }
});

test('share copies a link to the shared page; copy and export give the transcript', async () => {
  await page.getByTestId('action-share').click();
  await until('the share link on the clipboard', async () => /\/share\/[0-9a-f]+$/.test(await clipboard()));
  const shared = await fetch(await clipboard());
  assert.equal(shared.status, 200);
  const record = await detail();
  const first = record.paragraphs[0].sentences[0].text;
  assert.ok((await shared.text()).includes(first), 'the shared page shows the transcript');

  // The expected text, paragraph by paragraph, from the stored record.
  const expected = (stamp) =>
    record.paragraphs
      .map((p) => {
        const s = Math.floor(p.sentences[0].begin_at / 1000);
        const head = stamp ? `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}\n` : '';
        return `${head}${p.sentences.map((x) => spaced(x.text)).join('')}\n${p.sentences.map((x) => spaced(x.result ?? '')).join('')}\n\n`;
      })
      .join('');
  for (const stamp of [false, true]) {
    await page.evaluate(() => navigator.clipboard.writeText(''));
    await page.getByTestId('action-copy').click();
    const dialog = page.getByTestId('copy-record-dialog');
    if (stamp) await dialog.getByTestId('include-timestamp').click();
    await dialog.getByTestId('dialog-action').click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await clipboard(), expected(stamp));
  }

  const fileName = (await detail()).title || '';
  const exportAs = async (format) => {
    await page.getByTestId('action-export').click();
    const dialog = page.getByTestId('export-dialog');
    await dialog.getByTestId(`export-format-${format}`).click();
    const shown = (await dialog.getByTestId('dialog-file-name').innerText()).replace(/^Filename:/, '');
    const download = page.waitForEvent('download');
    await dialog.getByTestId('dialog-action').click();
    const file = await download;
    return { shown, name: file.suggestedFilename(), text: readFileSync(await file.path(), 'utf8') };
  };
  const txt = await exportAs('txt');
  assert.equal(txt.text, expected(false));
  assert.equal(txt.name, `${txt.shown.replace(/[/\\:*?"<>|]/g, '_')}.txt`);
  if (fileName) assert.equal(txt.shown, fileName);

  const srt = await exportAs('srt');
  const cues = srt.text.trim().split(/\n\n/);
  const sentences = record.paragraphs.flatMap((p) => p.sentences).filter((s) => s.text.trim());
  assert.equal(cues.length, sentences.length);
  assert.match(cues[0], /^1\n\d{2}:\d{2}:\d{2},\d{3} --> \d{2}:\d{2}:\d{2},\d{3}\n/);
  assert.ok(cues[0].includes(sentences[0].text.trim()));
  assert.ok(srt.name.endsWith('.srt'));

  const md = await exportAs('md');
  assert.ok(md.text.startsWith('# '));
  assert.ok(md.text.includes('## Transcription'));
  assert.ok(md.text.includes('**Ann**'), 'speaker names head their paragraphs');
  assert.ok(md.name.endsWith('.md'));
});

test('the collection page has the bar without record actions', async () => {
  // In-page navigation: loading an address afresh starts the app on /transcribe.
  await page.getByTestId('nav-collection').click();
  await page.waitForURL(`${ORIGIN}/collection`);
  await page.getByText('Collection coming soon').waitFor();
  await page.getByTestId('record-action-bar').waitFor();
  assert.equal(await page.getByTestId('record-actions').count(), 0);
});

test('deleting from the side bar while a detail page is shown leaves for /transcribe', async () => {
  await page.goBack();
  await page.waitForURL(`${ORIGIN}/history/detail?parent_id=${recordKey}`);
  await page.getByTestId('record-paragraph').first().waitFor();
  const entry = page.getByTestId('recent-record').first();
  await entry.hover();
  await page.getByTestId('recent-more').first().click();
  await page.getByTestId('recent-delete').click();
  const dialog = page.getByTestId('delete-record-dialog');
  await dialog.getByTestId('dialog-action').click();
  await page.waitForURL(`${ORIGIN}/transcribe`);
  await page.getByText('Deleted successfully').waitFor();
  await until('the record is gone from the side bar', async () => (await page.getByTestId('recent-record').count()) === 0);
  assert.deepEqual(errors, []);
});
