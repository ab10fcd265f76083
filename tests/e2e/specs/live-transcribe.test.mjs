// A live session end to end in a real Chromium against the stand-in service (grammar recogniser):
// a fake microphone plays sentences spoken by espeak-ng; sentences and translations appear live,
// a language change restarts the task into a new paragraph, stop saves and lands on the saved
// record, the history lists it, and a highlight survives a reload.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { fakeMicrophone, launchChromium } from '../lib/chromium.mjs';
import { closeServer, DIST, ORIGIN, serveDist } from '../lib/dist-server.mjs';
import { signUp } from '../lib/signin.mjs';
import { speechWav } from '../lib/speech.mjs';

const SHOTS = process.env.LEXORA_SCREENSHOTS;
// Sentences of the service's built-in grammar.
const SENTENCES = ['hello world', 'good morning everyone', 'thank you very much', 'can you hear me'];
const GRAMMAR_WORDS = /hello|world|morning|everyone|thank|very|much|hear/i;
// Every word of that grammar: on a loaded machine the recogniser may take a sentence for another
// one of the grammar, but what it hears is still made of these words, formatted as a sentence.
const GRAMMAR_TEXT =
  /^(?:\s*(?:hello|world|good|morning|everyone|how|are|you|today|the|meeting|starts|at|nine|please|send|me|report|we|need|to|finish|project|this|week|let|us|talk|about|budget|weather|is|nice|thank|very|much|i|will|call|tomorrow|can|hear|see|later))+[.?]\s*$/i;

let server;
let browser;
let dir;
let page;
const errors = [];
const shot = async (name) => {
  if (SHOTS) await page.screenshot({ path: join(SHOTS, `${name}.png`) });
};

before(async () => {
  await stat(join(DIST, 'lib/record/audio-processor.js'));
  dir = mkdtempSync(join(tmpdir(), 'lexora-live-'));
  const wav = speechWav(dir, SENTENCES);
  assert.ok(readFileSync(wav).length > 44);
  server = await serveDist();
  browser = await launchChromium(fakeMicrophone(wav));
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, locale: 'en-US' });
  await context.grantPermissions(['microphone'], { origin: ORIGIN });
  page = await context.newPage();
  page.on('pageerror', (e) => errors.push(String(e)));
});

after(async () => {
  await browser?.close();
  await closeServer(server);
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const signIn = () => signUp(page, ORIGIN, `live.${Date.now()}@example.com`, 'Live Tester');

const taskIds = () =>
  page.$$eval('[data-testid="live-origin"] [data-task-id]', (els) => [...new Set(els.map((e) => e.dataset.taskId))]);

let recordKey = '';
let spoken = '';

test('a live session shows sentences and translations, restarts on a language change, and saves', async () => {
  await signIn();
  await page.getByTestId('transcribe-empty').waitFor();
  await shot('live-0-empty');
  // The stand-in hears English only; it refuses the default source language (Chinese).
  await page.getByTestId('language-trigger-from').click();
  await page.getByTestId('language-en').click();
  await page.getByTestId('record-button').click();
  await page.waitForURL(/\/transcribe\/detail\?parent_id=aitranslateweb@[0-9a-f-]{36}$/);
  await page.getByTestId('live-record-view').waitFor();

  // Sentences of the grammar appear, with their translation lines.
  await page.waitForFunction(
    (re) => new RegExp(re, 'i').test(document.querySelector('[data-testid="live-transcript"]')?.textContent ?? ''),
    GRAMMAR_WORDS.source,
    { timeout: 60000 },
  );
  await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="live-translation"]')].some((e) => e.textContent.trim()), null, {
    timeout: 60000,
  });
  await shot('live-1-sentences');
  const before = await taskIds();
  assert.equal(before.length, 1);
  assert.match(before[0], /^aitranslateweb@/);

  // A language change restarts the task; its sentences open a new paragraph.
  await page.getByTestId('language-trigger-to').click();
  await page.getByTestId('language-list').waitFor();
  await page.getByTestId('language-list').locator('[data-testid^="language-"]').filter({ hasNotText: 'English' }).first().click();
  await page.waitForFunction(
    () => new Set([...document.querySelectorAll('[data-testid="live-origin"] [data-task-id]')].map((e) => e.dataset.taskId)).size >= 2,
    null,
    { timeout: 90000 },
  );
  const after = await taskIds();
  const restarted = after.find((t) => !t.startsWith('aitranslateweb@'));
  assert.match(restarted, /^[0-9a-f-]{36}$/);
  const firstOfRestarted = await page.$$eval(
    '[data-testid="live-paragraph"]',
    (ps, id) => ps.findIndex((p) => p.querySelector('[data-testid="live-origin"] [data-task-id]')?.dataset.taskId === id),
    restarted,
  );
  assert.ok(firstOfRestarted > 0, 'the restarted task begins its own paragraph');
  await shot('live-2-after-language-change');
  spoken = (await page.getByTestId('live-origin').first().locator('[data-sentence-id]').first().innerText()).trim();
  assert.match(spoken, GRAMMAR_TEXT);

  // Stop: the loading view, then the saved record with the same sentences.
  await page.getByTestId('stop-button').click();
  await page.waitForURL(/\/history\/detail\?parent_id=trans_[0-9a-f-]{36}&state=loading$/, { timeout: 30000 });
  await page.getByTestId('record-loading').waitFor();
  recordKey = new URL(page.url()).searchParams.get('parent_id');
  await page.waitForURL(`${ORIGIN}/history/detail?parent_id=${recordKey}`, { timeout: 15000 });
  await page.getByTestId('record-paragraph').first().waitFor({ timeout: 15000 });
  const detailText = await page.getByTestId('transcript-tab').innerText();
  assert.ok(detailText.includes(spoken), `the saved record holds "${spoken}"`);
  await shot('live-3-saved-record');
});

test('the history lists the saved record and opens it', async () => {
  await page.goto(`${ORIGIN}/transcribe`);
  await page.waitForURL(`${ORIGIN}/transcribe/detail?parent_id=${recordKey}`);
  const entry = page.locator(`[data-testid="history-entry"][data-parent-id="${recordKey}"]`);
  await entry.waitFor();
  // The excerpt is the summary once the summary task has finished, else the transcript, so
  // search for a word the entry shows rather than one that was spoken. The summary may land
  // between reading the word and searching, hence a second try with the new excerpt.
  const excerpt = entry.getByTestId('history-excerpt');
  const search = page.getByTestId('history-search');
  const marked = entry.locator('mark.search-mark').first();
  let found = false;
  for (let attempt = 0; attempt < 3 && !found; attempt++) {
    await search.fill('');
    await excerpt.waitFor();
    const word = (await excerpt.innerText()).split(/[^A-Za-z]+/).find((w) => w.length >= 3);
    assert.ok(word, 'the entry shows a word of its record');
    await search.fill(word);
    found = await marked.waitFor({ timeout: 5000 }).then(
      () => true,
      () => false,
    );
  }
  assert.ok(found, 'searching for a word of the excerpt keeps the entry with the word marked');
  await search.fill('zzqqxxjj');
  await entry.waitFor({ state: 'detached' });
  await page.getByTestId('history-empty').waitFor();
  await shot('live-4-history');
});

test('a highlight made in the record detail survives a reload', async () => {
  await page.goto(`${ORIGIN}/history/detail?parent_id=${recordKey}`);
  const first = page.locator('[data-testid="record-paragraph"] [data-sentence-id]').first();
  await first.waitFor();
  // Up to five characters: the recogniser may have heard a shorter first sentence.
  const length = await page.evaluate(() => {
    const span = document.querySelector('[data-testid="record-paragraph"] [data-sentence-id]');
    const text = span.firstChild;
    const range = document.createRange();
    const end = Math.min(5, text.textContent.length);
    range.setStart(text, 0);
    range.setEnd(text, end);
    const sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
    span.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
    return end;
  });
  const popup = page.getByTestId('highlight-popup');
  await popup.waitFor();
  assert.equal(await popup.innerText(), 'Highlight');
  const saved = page.waitForResponse((r) => r.url().includes('/enhance/asr/sentence') && r.request().method() === 'POST');
  await popup.click();
  assert.equal((await saved).status(), 200);
  await page.locator('[data-testid="record-paragraph"] mark[data-highlight]').first().waitFor();
  await page.reload();
  await page.locator(`[data-testid="record-paragraph"] mark[data-highlight="0,${length}"]`).first().waitFor();
  assert.equal(await page.getByTestId('highlight-count').innerText(), '1');
  await shot('live-5-highlight');
  assert.deepEqual(errors, []);
});
