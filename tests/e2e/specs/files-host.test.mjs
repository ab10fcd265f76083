// One file import in the real host: a WAV spoken by espeak-ng is dropped on the window, its parts
// travel through the host's HTTP bridge, the checksum worker runs from the page scheme, the
// stand-in transcribes it and the entry opens the record.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { By, until as U } from 'selenium-webdriver';
import { HOST, scratchHome } from '../lib/host-env.mjs';
import { codeFor } from '../lib/service.mjs';
import { until } from '../lib/wait.mjs';
import { hostSignUp, startHost } from '../lib/webdriver.mjs';

const { env, remove } = scratchHome('lexora-files-host-');

let host;
let driver;

const waitFor = (what, fn, timeout = 20000) => until(what, fn, { timeout, interval: 250 });
const byTest = (id) => By.css(`[data-testid="${id}"]`);
const el = (id) => driver.wait(U.elementLocated(byTest(id)), 20000);
const url = () => driver.getCurrentUrl();

before(async () => {
  assert.ok(existsSync(HOST), `${HOST} is built`);
  host = await startHost({ env });
  driver = host.driver;
});

after(async () => {
  await host?.stop();
  remove();
});

test('a file dropped on the host window is uploaded, transcribed and opened', async () => {
  await hostSignUp(driver, `host.files.${Date.now()}@example.com`, 'Host File Tester', codeFor);

  const wav = execFileSync('espeak-ng', ['-v', 'en-us', '-s', '140', '--stdout', 'thank you very much']);
  // The page's drop handling as the window receives it: a drag over, then a drop with the file.
  // Right after sign-in the window's drop listener may not be attached yet: drop again until the
  // dialog opens (each drop waits a few seconds for it, so one file is not added twice).
  const drop = () =>
    driver.executeScript(
    (b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const dt = new DataTransfer();
      dt.items.add(new File([bytes], 'thanks.wav', { type: 'audio/wav' }));
      const over = new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true });
      window.dispatchEvent(over);
      window.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    },
    wav.toString('base64'),
  );
  const dialogShown = async () => (await driver.findElements(By.css('[data-testid="import-dialog"]'))).length > 0;
  for (let attempt = 0; attempt < 6 && !(await dialogShown()); attempt++) {
    await drop();
    for (let i = 0; i < 10 && !(await dialogShown()); i++) await driver.sleep(500);
  }
  await el('import-dialog');
  await driver.wait(U.elementLocated(By.css('[data-testid="import-file"][data-state="ok"]')), 20000);
  await (await el('import-start')).click();

  const chipState = () =>
    driver.executeScript(() => {
      const c = document.querySelector('[data-testid="upload-chip"]');
      return c ? `${c.dataset.state} ${c.getAttribute('title') ?? ''}` : 'none';
    });
  let last = '';
  await waitFor(
    'Transcribe succeed',
    async () => {
      last = await chipState();
      if (last.startsWith('failed') || last.startsWith('transcribe-failed')) throw new Error(`the entry ended as ${last}`);
      return last.startsWith('succeeded');
    },
    120000,
  ).catch((e) => {
    throw new Error(`${e.message} (last chip: ${last})`);
  });
  const entry = await el('upload-entry');
  const key = await entry.getAttribute('data-parent-id');
  await entry.click();
  await waitFor('the record', async () => (await url()).endsWith(`/transcribe/detail?parent_id=${key}`));
  const paragraph = await el('record-paragraph');
  await waitFor('the transcript', async () => /thank|very|much/i.test(await paragraph.getText()), 30000);
});
