// A quick Pause and Continue of an upload in the real host: the parts cancelled by the pause are
// sent again and the upload completes instead of stalling, each part confirmed once.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { until as U } from 'selenium-webdriver';
import { HOST, scratchHome } from '../lib/host-env.mjs';
import { chooseForImport, journal, writeNoiseWav } from '../lib/host-upload.mjs';
import { until } from '../lib/wait.mjs';
import { byTest, hostSignUp, startHost } from '../lib/webdriver.mjs';

const { env, home, remove } = scratchHome('lexora-files-pause-');
const SIZE = 160 * 1024 * 1024; // 32 parts of the stand-in's 5 MiB
const uploads = journal(env);

let host;
after(async () => {
  await host?.stop();
  remove();
});

before(() => assert.ok(HOST, 'the host is built'));

const chipState = (driver) =>
  driver.executeScript(() => document.querySelector('[data-testid="upload-chip"]')?.dataset.state ?? 'none');

test('Pause and Continue at once mid-upload: the upload completes, each part confirmed once', async () => {
  const path = join(mkdtempSync(join(home, 'pause-')), 'meeting.wav');
  const n = writeNoiseWav(path, SIZE);

  host = await startHost({ env });
  const { driver } = host;
  await hostSignUp(driver, `host.pause.${Date.now()}@example.com`, 'Pause Tester');
  await chooseForImport(driver, env, path);
  const dialog = await driver.wait(U.elementLocated(byTest('import-dialog')), 30000);
  await (await driver.wait(U.elementLocated(byTest('import-start')), 30000)).click();
  await driver.wait(U.stalenessOf(dialog), 30000);
  await until('the history panel', async () => {
    await (await driver.wait(U.elementLocated(byTest('nav-history')), 30000)).click();
    return (await driver.findElements(byTest('upload-chip'))).length > 0;
  });

  const confirmed = uploads.confirmed;
  await until('a first confirmed part', () => confirmed().length >= 1, { timeout: 120000, interval: 50 });
  // Both clicks in one script, so nothing can finish between them.
  const clicked = await driver.executeScript(() => {
    const chip = () => document.querySelector('[data-testid="upload-chip"]');
    if (chip()?.dataset.state !== 'uploading') return `not uploading: ${chip()?.dataset.state}`;
    chip().click();
    return new Promise((resolve) => {
      const t0 = performance.now();
      const poll = () => {
        if (chip()?.dataset.state === 'paused') {
          chip().click();
          resolve('ok');
        } else if (performance.now() - t0 > 5000) resolve(`no pause: ${chip()?.dataset.state}`);
        else requestAnimationFrame(poll);
      };
      poll();
    });
  });
  assert.equal(clicked, 'ok');
  const midway = confirmed().length;
  assert.ok(midway < n, `the pause came mid-upload (${midway} of ${n} parts confirmed)`);

  await until(
    'the upload to complete',
    async () => {
      const state = await chipState(driver);
      if (state === 'failed') throw new Error('the continued upload failed');
      if (state === 'paused') throw new Error('the upload stayed paused after Continue');
      return state === 'transcribing' || state === 'transcribe-failed' || state === 'succeeded';
    },
    { timeout: 180000, interval: 500 },
  );
  const status = await driver.executeScript(() => document.querySelector('[data-testid="upload-entry"]')?.textContent);
  assert.doesNotMatch(status ?? '', /fail/i);
  // Every part was confirmed (the journal held each once until the end let the entry go).
  await until('the journal entry to go', () => uploads.entries().length === 0, {
    timeout: 20000,
  });
});
