// The AI tabs and the chat, in a real Chromium against the stand-in service. One recording
// (fake microphone, grammar recogniser) is shared by every case: the live page's chat answers
// from the transcript so far, the saved record's summary appears, a template regenerates it with
// that template's sections, two quick action item ticks survive a reload, questions get answers quoted
// from the transcript, a hostile question renders inert, a chat whose first question times out
// still answers from the transcript, and a Templates summary that fails offers Retry in the tab.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { fakeMicrophone, launchChromium } from '../lib/chromium.mjs';
import { closeServer, ORIGIN, serveDist } from '../lib/dist-server.mjs';
import { signUp } from '../lib/signin.mjs';
import { speechWav } from '../lib/speech.mjs';

// Sentences of the service's built-in grammar; two of them read as something to do.
const SENTENCES = ['please send me the report', 'good morning everyone', 'we need to finish the project this week'];
// Words a question can ask about; the recogniser may mishear a sentence under load, so the
// questions use the ones it did hear.
const TOPICS = ['report', 'project', 'morning'];

let server;
let browser;
let dir;
let page;
let recordKey = '';
const errors = [];
const foreign = [];

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'lexora-ai-'));
  const wav = speechWav(dir, SENTENCES);
  server = await serveDist();
  browser = await launchChromium(fakeMicrophone(wav));
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, locale: 'en-US' });
  await context.grantPermissions(['microphone'], { origin: ORIGIN });
  page = await context.newPage();
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('request', (r) => {
    const host = new URL(r.url()).hostname;
    if (!['localhost', '127.0.0.1'].includes(host)) foreign.push(r.url());
  });
});

after(async () => {
  await browser?.close();
  await closeServer(server);
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const summary = () => page.getByTestId('summary');
const h2s = () => summary().locator('h2').allInnerTexts();

test('a recorded session gets its summary in the summary tab', async () => {
  await signUp(page, ORIGIN, `ai.${Date.now()}@example.com`, 'Ai Tester');
  // The stand-in hears English only; it refuses the default source language (Chinese).
  await page.getByTestId('language-trigger-from').click();
  await page.getByTestId('language-en').click();
  await page.getByTestId('record-button').click();
  await page.getByTestId('live-record-view').waitFor();
  // Four sentences heard (the file loops), then stop: the end starts the summary task.
  await page.waitForFunction(
    () => document.querySelectorAll('[data-testid="live-origin"] [data-sentence-id]').length >= 4,
    null,
    { timeout: 90000 },
  );
  // The chat of the live page answers from the transcript so far.
  const live = (await page.getByTestId('live-record-view').innerText()).toLowerCase();
  const word = TOPICS.find((w) => live.includes(w));
  assert.ok(word, `the live transcript holds one of ${TOPICS}: ${live}`);
  const input = page.getByTestId('chat-input');
  if (!(await input.isVisible())) await page.getByRole('button', { name: 'AI', exact: true }).click();
  await input.fill(`What was said about the ${word}?`);
  await input.press('Enter');
  const answer = page.getByTestId('chat-answer').first();
  await answer.waitFor({ timeout: 30000 });
  assert.ok((await answer.innerText()).toLowerCase().includes(word), `the live answer quotes the ${word}`);

  await page.getByTestId('stop-button').click();
  await page.waitForURL(/\/history\/detail\?parent_id=trans_[0-9a-f-]{36}$/, { timeout: 45000 });
  recordKey = new URL(page.url()).searchParams.get('parent_id');
  await page.getByTestId('record-paragraph').first().waitFor({ timeout: 15000 });

  await page.getByRole('tab', { name: 'Summary' }).click();
  await summary().waitFor({ timeout: 45000 });
  assert.deepEqual(await h2s(), ['Overview', 'Outline']);
});

test('a template regenerates the summary with its sections', async () => {
  await page.getByTestId('action-templates').click();
  const dialog = page.getByTestId('templates-dialog');
  await dialog.waitFor();
  assert.equal(await dialog.getByTestId('template-general').getAttribute('aria-pressed'), 'true');
  await dialog.getByTestId('template-meeting').click();
  await dialog.getByTestId('template-preview').getByText('Participants').waitFor();
  await dialog.getByTestId('generate-summary').click();
  await page.getByText('Summary updated successfully').waitFor({ timeout: 45000 });
  await dialog.waitFor({ state: 'detached' });
  await page.waitForFunction(
    () => [...document.querySelectorAll('[data-testid="summary"] h2')].some((h) => h.textContent === 'Topics'),
    null,
    { timeout: 15000 },
  );
  assert.deepEqual(await h2s(), ['Overview', 'Topics', 'Action items']);
});

test('two quick ticks both survive a reload', async () => {
  await page.getByRole('tab', { name: 'Action items' }).click();
  const boxes = page.getByTestId('action-items').getByRole('button');
  await boxes.first().waitFor({ timeout: 15000 });
  assert.ok((await boxes.count()) >= 2, 'the meeting template found two action items');
  const before = [await boxes.nth(0).getAttribute('aria-pressed'), await boxes.nth(1).getAttribute('aria-pressed')];
  const want = before.map((b) => (b === 'true' ? 'false' : 'true'));
  let saves = 0;
  const bothSaved = page.waitForResponse((r) => r.url().includes('/enhance/asr/update') && ++saves === 2);
  await boxes.nth(0).click();
  await boxes.nth(1).click();
  assert.deepEqual([await boxes.nth(0).getAttribute('aria-pressed'), await boxes.nth(1).getAttribute('aria-pressed')], want);
  // Reload only after both saves landed: what the service holds is what comes back.
  await bothSaved;
  await page.reload();
  await page.getByRole('tab', { name: 'Action items' }).click();
  await page.getByTestId('action-items').waitFor();
  const after = page.getByTestId('action-items').getByRole('button');
  assert.deepEqual([await after.nth(0).getAttribute('aria-pressed'), await after.nth(1).getAttribute('aria-pressed')], want);
});

test('questions get answers quoted from the transcript; a hostile one stays inert', async () => {
  await page.getByRole('tab', { name: 'Transcription' }).click();
  const transcript = (await page.getByTestId('transcript-tab').innerText()).toLowerCase();
  const heard = TOPICS.filter((w) => transcript.includes(w));
  assert.ok(heard.length > 0, `the record holds one of ${TOPICS}: ${transcript}`);
  const input = page.getByTestId('chat-input');
  // The record screens open with the chat pane shown or hidden as the user left them.
  if (!(await input.isVisible())) await page.getByRole('button', { name: 'AI', exact: true }).click();
  const answers = page.getByTestId('chat-answer');
  for (const [i, word] of [heard[0], heard.at(-1)].entries()) {
    await input.fill(`What was said about the ${word}?`);
    await input.press('Enter');
    await answers.nth(i).waitFor({ timeout: 30000 });
    const text = (await answers.nth(i).innerText()).toLowerCase();
    const quote = (await answers.nth(i).locator('blockquote').first().innerText({ timeout: 2000 }).catch(() => '')).toLowerCase();
    assert.ok(quote.includes(word), `answer ${i + 1} quotes the ${word}: ${text}`);
    assert.match(quote, /^\d+:\d\d /, 'the quote starts with its time');
  }

  const hostile =
    'Zebra <iframe srcdoc="<script>parent.__pwned=1</script>"></iframe><form action="https://evil.example/"><button>go</button></form><img src="https://evil.example/p.png" onerror="window.__pwned=2"><script>window.__pwned=3</script>';
  await input.fill(hostile);
  await input.press('Enter');
  await answers.nth(2).waitFor({ timeout: 30000 });
  assert.match(await answers.nth(2).innerText(), /Nothing in the transcript matches "Zebra <iframe/);
  const chat = page.getByTestId('ai-chat');
  assert.equal(await chat.locator('iframe, form, script, img, object, style').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(foreign, []);
  assert.deepEqual(errors, []);
});

test('a chat whose first question times out while the second is out still answers later ones from the transcript', async () => {
  // A fresh conversation: the model has seen no transcript yet.
  await page.reload();
  await page.getByTestId('record-paragraph').first().waitFor({ timeout: 15000 });
  const transcript = (await page.getByTestId('transcript-tab').innerText()).toLowerCase();
  const word = TOPICS.find((w) => transcript.includes(w));
  assert.ok(word, `the record holds one of ${TOPICS}`);
  let release;
  const held = new Promise((r) => (release = r));
  let first = true;
  await page.route(/\/enhance\/v1\/chat\/completions$/, async (route) => {
    if (!first) return route.continue();
    first = false;
    await held;
    await route.abort('timedout');
  });
  const input = page.getByTestId('chat-input');
  if (!(await input.isVisible())) await page.getByRole('button', { name: 'AI', exact: true }).click();
  await input.fill('Hello?');
  await input.press('Enter');
  // Asked while the first (which carried the transcript) is still out.
  await input.fill(`What was said about the ${word}?`);
  await input.press('Enter');
  const answers = page.getByTestId('chat-answer');
  await answers.first().waitFor({ timeout: 30000 });
  // The first times out; it is not sent again, so the transcript must have gone with the second.
  release();
  await page.getByTestId('chat-warning').waitFor({ timeout: 15000 });
  await input.fill(`And the ${word} again?`);
  await input.press('Enter');
  const third = answers.nth(1);
  await third.waitFor({ timeout: 30000 });
  const quote = (await third.locator('blockquote').first().innerText({ timeout: 2000 }).catch(() => '')).toLowerCase();
  assert.ok(quote.includes(word), `the third answer quotes the ${word}: ${await third.innerText()}`);
  await page.unroute(/\/enhance\/v1\/chat\/completions$/);
});

test('a summary started from Templates that fails shows the failure view with Retry', async () => {
  // The record as if it had no summary yet, and the next result reported as failed.
  const noSummary = async (route) => {
    const response = await route.fetch();
    const body = await response.json();
    if (body?.result) body.result.summary = '';
    await route.fulfill({ response, json: body });
  };
  await page.route(/\/enhance\/asr\/detail\?/, noSummary);
  let releaseResult;
  const resultHeld = new Promise((r) => (releaseResult = r));
  await page.route(/\/enhance\/text\/summary\/result\?/, async (route) => {
    await resultHeld;
    await route.fulfill({ json: { code: 1000, result: { status: 'failed' } } });
  });
  await page.reload();
  await page.getByTestId('record-paragraph').first().waitFor({ timeout: 15000 });
  await page.getByTestId('action-templates').click();
  const dialog = page.getByTestId('templates-dialog');
  await dialog.getByTestId('generate-summary').click();
  await dialog.getByRole('button', { name: 'Close' }).click();
  // The tab opened while the Templates task runs: it waits for that task, starting none itself.
  await page.getByRole('tab', { name: 'Summary' }).click();
  await page.getByTestId('summary-waiting').waitFor();
  releaseResult();
  await page.getByTestId('no-summary').waitFor({ timeout: 15000 });
  await page.unroute(/\/enhance\/text\/summary\/result\?/);
  await page.unroute(/\/enhance\/asr\/detail\?/, noSummary);
  // Retry starts a task of its own, which the service completes.
  await page.getByRole('button', { name: 'Retry' }).click();
  await summary().waitFor({ timeout: 45000 });
  assert.deepEqual(errors, []);
});
