// An upload of a file the host holds, cut off by quitting the app, goes on after a restart from the
// parts the server holds: the history panel offers it paused, Continue asks the server where the
// upload stands and sends only the parts it lacks (the journal may lag behind parts that finished
// as the app quit), each once, and the upload completes.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, until as U } from 'selenium-webdriver';
import { HOST, scratchHome } from '../lib/host-env.mjs';
import { chooseForImport, journal, writeNoiseWav } from '../lib/host-upload.mjs';
import { SERVICE } from '../lib/service.mjs';
import { sleep, until } from '../lib/wait.mjs';
import { byTest, hostSignUp, startHost } from '../lib/webdriver.mjs';

const { env, home, remove } = scratchHome('lexora-files-resume-');
const SIZE = 160 * 1024 * 1024; // 32 parts of the stand-in's 5 MiB
const uploads = journal(env);

let host;
after(async () => {
  await host?.stop();
  remove();
});

const el = (driver, id) => driver.wait(U.elementLocated(byTest(id)), 30000);

// Counts, in the page, the part numbers whose requests go to the host's bridge from now on.
const countPartSends = (driver) =>
  driver.executeScript(() => {
    window.__partSends = [];
    const original = window.fetch;
    window.fetch = (input, init) => {
      const meta = init?.headers?.['X-Lexora-Meta'];
      const url = meta ? JSON.parse(decodeURIComponent(meta)).url : '';
      const k = /uploader\/part\?.*part_number=(\d+)/.exec(url)?.[1];
      if (k) window.__partSends.push(Number(k));
      return original(input, init);
    };
  });

before(() => assert.ok(HOST, 'the host is built'));

test('an upload cut off by quitting resumes after a restart, each missing part sent once', async () => {
  const path = join(mkdtempSync(join(home, 'resume-')), 'meeting.wav');
  const n = writeNoiseWav(path, SIZE);

  host = await startHost({ env });
  let driver = host.driver;
  await hostSignUp(driver, `host.resume.${Date.now()}@example.com`, 'Resume Tester');
  await chooseForImport(driver, env, path);
  const user = await driver.executeScript(() => JSON.parse(localStorage.getItem('user')).state.user);
  await (await el(driver, 'import-start')).click();
  // Quit once a few parts are confirmed and written down, well before the end.
  const confirmed = () => uploads.confirmed().length;
  await until('a few confirmed parts', () => confirmed() >= 3, { timeout: 120000, interval: 50 });
  await host.stop();
  host = undefined;

  const entries = uploads.entries();
  assert.equal(entries.length, 1);
  const before = new Set(entries[0].state.uploadedParts.map((p) => p.part_number));
  assert.ok(before.size < n, `the upload was still unfinished at the quit (${before.size} of ${n})`);
  // What the server holds: every part the journal lists, and maybe some that finished as the app quit.
  // Parts whose bodies arrived before the quit may still be stored a moment later: ask until two
  // answers a second apart agree.
  const ask = async () => {
    const status = await fetch(`${SERVICE}/enhance/uploader/status`, {
      method: 'POST',
      headers: {
        'Content-Type': 'application/json',
        'X-Uid': String(user.uid),
        'X-Token': user.token,
        Authorization: `Bearer ${user.token}`,
      },
      body: JSON.stringify({ key: entries[0].state.upload_key, upload_id: entries[0].upload_id }),
    }).then((r) => r.json());
    assert.equal(status.code, 1000, JSON.stringify(status));
    return status.result.parts.map((p) => p.part_number).sort((a, b) => a - b).join(',');
  };
  let answer = await ask();
  for (;;) {
    await sleep(1000);
    const again = await ask();
    if (again === answer) break;
    answer = again;
  }
  const held = new Set(answer.split(',').filter(Boolean).map(Number));
  assert.ok([...before].every((k) => held.has(k)), 'the journal lists only parts the server holds');

  host = await startHost({ env });
  driver = host.driver;
  // Still signed in: the history panel offers the upload, paused.
  await driver.wait(U.urlContains('/transcribe'), 30000);
  await countPartSends(driver);
  await (await el(driver, 'nav-history')).click();
  const chip = await driver.wait(U.elementLocated(By.css('[data-testid="upload-chip"][data-state="paused"]')), 30000);
  // By the text in the document: the driver's element text leaves out the truncated name.
  assert.match(await driver.executeScript((e) => e.textContent, await el(driver, 'upload-entry')), /meeting\.wav/);
  await chip.click();
  await until(
    'the upload to complete',
    async () => {
      const state = await driver.executeScript(
        () => document.querySelector('[data-testid="upload-chip"]')?.dataset.state ?? 'none',
      );
      if (state === 'failed') throw new Error('the resumed upload failed');
      return state === 'transcribing' || state === 'transcribe-failed' || state === 'succeeded';
    },
    { timeout: 180000, interval: 500 },
  );
  const sent = await driver.executeScript(() => window.__partSends);
  const missing = Array.from({ length: n }, (_, i) => i + 1).filter((k) => !held.has(k));
  assert.deepEqual([...sent].sort((a, b) => a - b), missing);
  // Done: the journal lets it go.
  await until('the journal entry to go', () => confirmed() === 0 && uploads.entries().length === 0, {
    timeout: 20000,
  });
});
