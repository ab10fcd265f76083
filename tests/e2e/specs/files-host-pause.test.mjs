// Pause and Continue clicked in quick succession in the real host, on an upload slowed down by a
// token bucket on the loopback link: the host's bridge notices a cancel only while it polls the
// transfer, so the continue comes before the cancelled parts are back. The upload must still
// finish and be transcribed.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, until as U } from 'selenium-webdriver';
import { HOST, scratchHome } from '../lib/host-env.mjs';
import { until } from '../lib/wait.mjs';
import { byTest, hostSignUp, startHost } from '../lib/webdriver.mjs';

const { env, home, remove } = scratchHome('lexora-files-pause-');

let host;
let driver;
let throttled = false;

const waitFor = (what, fn, timeout = 20000) => until(what, fn, { timeout, interval: 250 });
const el = (id) => driver.wait(U.elementLocated(byTest(id)), 20000);
const throttle = (on) => {
  // Only this spec's network namespace is affected (tests/e2e/run runs in its own).
  if (on) execFileSync('tc', ['qdisc', 'add', 'dev', 'lo', 'root', 'tbf', 'rate', '8mbit', 'burst', '64kbit', 'latency', '2s']);
  else execFileSync('tc', ['qdisc', 'del', 'dev', 'lo', 'root']);
  throttled = on;
};

before(async () => {
  assert.ok(existsSync(HOST), `${HOST} is built`);
  host = await startHost({ env });
  driver = host.driver;
  await hostSignUp(driver, `host.pause.${Date.now()}@example.com`, 'Host Pause Tester');
});

after(async () => {
  if (throttled) throttle(false);
  await host?.stop();
  remove();
});

test('Pause then Continue at once on a slow upload in the host still completes it', async () => {
  // Two parts of the service's default 5 MiB: speech followed by silence, about 6 MB.
  const dir = mkdtempSync(join(home, 'pause-'));
  const speech = join(dir, 'speech.wav');
  const long = join(dir, 'long.wav');
  execFileSync('espeak-ng', ['-v', 'en-us', '-s', '140', '-w', speech, 'thank you very much']);
  execFileSync('sox', [speech, '-r', '22050', '-c', '1', '-b', '16', long, 'pad', '0', '140']);
  const wav = readFileSync(long);
  assert.ok(wav.length > 5 * 1048576, `the file has two parts (${wav.length} bytes)`);
  // Megabytes do not pass through the driver: the page gets the speech and pads it with the
  // silence (zero bytes) itself.
  let end = wav.length;
  while (end > 44 && wav[end - 1] === 0) end--;
  const head = wav.subarray(0, end + 1);

  const dialogShown = async () => (await driver.findElements(By.css('[data-testid="import-dialog"]'))).length > 0;
  for (let attempt = 0; attempt < 6 && !(await dialogShown()); attempt++) {
    await driver.executeScript((b64, size) => {
      const bytes = new Uint8Array(size);
      bytes.set(Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)));
      const dt = new DataTransfer();
      dt.items.add(new File([bytes], 'long.wav', { type: 'audio/wav' }));
      window.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
      window.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    }, head.toString('base64'), wav.length);
    for (let i = 0; i < 10 && !(await dialogShown()); i++) await driver.sleep(500);
  }
  await driver.wait(U.elementLocated(By.css('[data-testid="import-file"][data-state="ok"]')), 20000);

  throttle(true);
  await (await el('import-start')).click();
  const state = () =>
    driver.executeScript(() => document.querySelector('[data-testid="upload-chip"]')?.dataset.state ?? 'none');
  await waitFor('the upload under way', async () => (await state()) === 'uploading', 30000);
  // Both parts are in flight now: pause and continue as a double click would.
  await driver.sleep(1000);
  const clicked = await driver.executeAsyncScript((done) => {
    const chip = () => document.querySelector('[data-testid="upload-chip"]');
    chip().click();
    const again = (n) => {
      if (chip()?.dataset.state === 'paused') {
        chip().click();
        done('continued');
      } else if (n > 100) done(`no pause (${chip()?.dataset.state})`);
      else setTimeout(() => again(n + 1), 10);
    };
    again(0);
  });
  assert.equal(clicked, 'continued');
  let last = '';
  await waitFor(
    'the upload completed and handed over',
    async () => {
      last = await state();
      if (last === 'failed' || last === 'paused') throw new Error(`the entry ended as ${last}`);
      return last === 'transcribing' || last === 'succeeded';
    },
    90000,
  ).catch((e) => {
    throw new Error(`${e.message} (last chip: ${last})`);
  });
  throttle(false);
  await waitFor('Transcribe succeed', async () => (await state()) === 'succeeded', 120000);
});
