// Sentences that read as prose: a two-sentence English recording, transcribed as a file by the
// stand-in service (grammar recogniser) through its upload and media-task endpoints, opens in the
// record view of a real Chromium as "Hello world. Good morning everyone.": capitals, full stops
// and exactly one space between the sentences, which the client joins as they come.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchChromium } from '../lib/chromium.mjs';
import { closeServer, ORIGIN, serveDist } from '../lib/dist-server.mjs';
import { SERVICE } from '../lib/service.mjs';
import { signUp } from '../lib/signin.mjs';
import { speechWav } from '../lib/speech.mjs';
import { until } from '../lib/wait.mjs';

const SHOTS = process.env.LEXORA_SCREENSHOTS;

let server;
let browser;
let page;
let dir;
const errors = [];

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'lexora-sentences-'));
  server = await serveDist();
  browser = await launchChromium();
  page = await (await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'en-US' })).newPage();
  page.on('pageerror', (e) => errors.push(String(e)));
});

after(async () => {
  await browser?.close();
  await closeServer(server);
  if (dir) rmSync(dir, { recursive: true, force: true });
});

/** The API as the signed-in user of the page. */
async function apiAs(user) {
  const headers = { 'X-Uid': String(user.uid), 'X-Token': user.token };
  return async (path, { json, body, form } = {}) => {
    const init = { method: json || body || form ? 'POST' : 'GET', headers: { ...headers } };
    if (json) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(json);
    } else if (body) {
      init.body = body;
    } else if (form) {
      init.body = form;
    }
    const reply = await (await fetch(`${SERVICE}${path}`, init)).json();
    assert.equal(reply.code, 1000, `${path}: ${JSON.stringify(reply)}`);
    return reply.result;
  };
}

test('a transcribed two-sentence recording reads as sentences in the record view', async () => {
  await signUp(page, ORIGIN, `sentences.${Date.now()}@example.com`, 'Sentence Tester');
  const user = await page.evaluate(() => JSON.parse(localStorage.getItem('user')).state.user);
  const api = await apiAs(user);

  const wav = readFileSync(speechWav(dir, ['hello world', 'good morning everyone']));
  const upload = await api('/enhance/uploader/init', { json: { file_name: 'greeting.wav' } });
  const { url: partUrl } = await api('/enhance/uploader/url', {
    json: { key: upload.key, upload_id: upload.upload_id, part_number: 1 },
  });
  const part = await api(new URL(partUrl).pathname + new URL(partUrl).search, { body: wav });
  const done = await api('/enhance/uploader/complete', {
    json: { key: upload.key, upload_id: upload.upload_id, parts: [{ part_number: 1, etag: part.etag }] },
  });
  const form = new FormData();
  for (const [k, v] of Object.entries({ url: done.url, parent_id: upload.parent_id, from: 'en', to: 'es' })) form.set(k, v);
  const { jobNumber } = await api('/enhance/media/task', { form });
  const status = await until(
    'the transcription task to end',
    async () => {
      const s = await api(`/enhance/media/task?job_number=${jobNumber}`);
      return s.status >= 3 ? s : null;
    },
    { timeout: 60000, interval: 300 },
  );
  assert.equal(status.status, 4, JSON.stringify(status));

  await page.goto(`${ORIGIN}/history/detail?parent_id=${upload.parent_id}`);
  const original = page.getByTestId('record-paragraph').first().locator('p').first();
  await original.waitFor();
  assert.equal((await original.innerText()).trim(), 'Hello world. Good morning everyone.');
  if (SHOTS) await page.screenshot({ path: join(SHOTS, 'record-sentences.png') });
  assert.deepEqual(errors, []);
});
