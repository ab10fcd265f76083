// File transcription end to end in a real Chromium against the stand-in service: a WAV spoken by
// espeak-ng is imported, paused and continued mid-upload, transcribed by the service and opened
// as a record; an unsupported file and an empty file are refused before any upload.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchChromium } from '../lib/chromium.mjs';
import { closeServer, ORIGIN, serveDist } from '../lib/dist-server.mjs';
import { signUp } from '../lib/signin.mjs';

const PART_BYTES = 16384;

let server;
let browser;
let page;
let dir;
const errors = [];
const parts = [];

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'lexora-files-'));
  const wav = execFileSync('espeak-ng', ['-v', 'en-us', '-s', '140', '--stdout', 'good morning everyone']);
  writeFileSync(join(dir, 'morning.wav'), wav);
  writeFileSync(join(dir, 'notes.txt'), 'not audio at all');
  writeFileSync(join(dir, 'fake.mp3'), 'ID3 but then text, not frames');
  writeFileSync(join(dir, 'empty.wav'), Buffer.alloc(0));
  server = await serveDist();
  browser = await launchChromium([]);
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, locale: 'en-US' });
  page = await context.newPage();
  page.on('pageerror', (e) => errors.push(String(e)));
  // Small parts, each held back a little, so the upload is slow enough to pause mid-way.
  await page.route(/\/enhance\/uploader\/init$/, (route) => {
    if (route.request().method() !== 'POST') return route.continue();
    const body = JSON.parse(route.request().postData() ?? '{}');
    route.continue({ postData: JSON.stringify({ ...body, chunk_size: PART_BYTES }) });
  });
  await page.route(/\/enhance\/uploader\/part\?/, async (route) => {
    if (route.request().method() !== 'POST') return route.continue();
    parts.push(new URL(route.request().url()).searchParams.get('part_number'));
    await new Promise((r) => setTimeout(r, 1500));
    // A pause cancels parts in flight: their route is gone by then.
    await route.continue().catch(() => {});
  });
});

after(async () => {
  await browser?.close();
  await closeServer(server);
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const chip = () => page.getByTestId('upload-chip');

test('an imported file uploads (pause and continue), is transcribed and opens as a record', async () => {
  await signUp(page, ORIGIN, `files.${Date.now()}@example.com`, 'File Tester');

  // Refused before any upload: wrong format, content that is not audio, an empty file.
  await page.getByTestId('nav-import').click();
  await page.getByTestId('import-dialog').waitFor();
  await page
    .getByTestId('import-input')
    .setInputFiles([join(dir, 'notes.txt'), join(dir, 'fake.mp3'), join(dir, 'empty.wav')]);
  const errorsShown = page.getByTestId('import-error');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="import-error"]').length === 3);
  assert.deepEqual(await errorsShown.allInnerTexts(), [
    'Unsupported file format',
    'Unsupported file format',
    'The file is empty',
  ]);
  assert.equal(await page.getByTestId('import-start').isDisabled(), true);
  for (let i = 0; i < 3; i++) await page.getByRole('button', { name: 'Remove' }).first().click();

  await page.getByTestId('import-input').setInputFiles(join(dir, 'morning.wav'));
  await page.locator('[data-testid="import-file"][data-state="ok"]').waitFor();
  await page.getByTestId('import-start').click();
  await page.getByTestId('import-dialog').waitFor({ state: 'detached' });

  // Uploading: "x.xxMB / y.yyMB..." on the chip; pause after the first parts.
  const entry = page.getByTestId('upload-entry');
  await entry.waitFor();
  assert.match(await entry.innerText(), /morning\.wav/);
  await page.locator('[data-testid="upload-chip"][data-state="uploading"]').waitFor();
  assert.match(await chip().innerText(), /^\d+\.\d\dMB \/ \d+\.\d\dMB\.\.\.$/);
  await page.waitForFunction(() => /[1-9]/.test(document.querySelector('[data-testid="upload-chip"]')?.textContent?.split('/')[0] ?? ''));
  await chip().click();
  await page.locator('[data-testid="upload-chip"][data-state="paused"]').waitFor();
  assert.equal(await chip().innerText(), 'Continue');
  const whilePaused = parts.length;
  await page.waitForTimeout(1500);
  assert.equal(parts.length, whilePaused, 'no part starts while paused');

  await chip().click();
  await page.locator('[data-testid="upload-chip"][data-state="succeeded"]').waitFor({ timeout: 90000 });
  assert.equal(await chip().innerText(), 'Transcribe succeed');

  // Opening it lands on the record with the spoken words.
  const parentId = await entry.getAttribute('data-parent-id');
  await entry.click();
  await page.waitForURL(`${ORIGIN}/transcribe/detail?parent_id=${parentId}`);
  await page.getByTestId('record-paragraph').first().waitFor({ timeout: 30000 });
  assert.match(await page.getByTestId('record-paragraph').first().innerText(), /morning|everyone/i);
  await page.locator(`[data-testid="history-entry"][data-parent-id="${parentId}"]`).waitFor();
  assert.equal(await page.getByTestId('upload-entry').count(), 0);
  assert.deepEqual(errors, []);
});

test('Cancel asks first, removes the entry and says the service deleted the parts', async () => {
  await page.getByTestId('nav-import').click();
  await page.getByTestId('import-input').setInputFiles(join(dir, 'morning.wav'));
  await page.locator('[data-testid="import-file"][data-state="ok"]').waitFor();
  await page.getByTestId('import-start').click();
  await page.getByTestId('import-dialog').waitFor({ state: 'detached' });
  await page.locator('[data-testid="upload-chip"][data-state="uploading"]').waitFor();
  await page.getByTestId('upload-cancel').click();
  await page.getByTestId('upload-cancel-ask').waitFor();
  if (process.env.LEXORA_SHOTS) await page.screenshot({ path: `${process.env.LEXORA_SHOTS}/cancel-ask.png` });
  await page.getByTestId('upload-cancel-yes').click();
  await page.getByText('The parts sent so far were deleted from the service.').waitFor({ timeout: 15000 });
  assert.equal(await page.getByTestId('upload-entry').count(), 0);
  // Nothing is left running: a reload is not held up.
  assert.equal(await page.evaluate(() => window.dispatchEvent(new Event('beforeunload', { cancelable: true }))), true);
  assert.deepEqual(errors, []);
});
