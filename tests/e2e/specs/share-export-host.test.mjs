// Export, copy and chat in the real host (WebKitWebDriver): an exported file lands in the download
// folder of a private HOME and the page says so only then; a copied share link is on the X
// clipboard (read with xclip); a question to the record's chat gets its answer.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, Key, until as U } from 'selenium-webdriver';
import { HOST, scratchHome } from '../lib/host-env.mjs';
import { until } from '../lib/wait.mjs';
import { byTest, hostSignUp, startHost } from '../lib/webdriver.mjs';

const { home, env, remove } = scratchHome('lexora-share-host-');
const downloads = join(home, 'Downloads');

let host;
let driver;

const waitFor = (what, fn, timeout = 20000) => until(what, fn, { timeout, interval: 200 });
const el = (id) => driver.wait(U.elementLocated(byTest(id)), 20000);
const url = () => driver.getCurrentUrl();
const xclipboard = () => execFileSync('xclip', ['-o', '-selection', 'clipboard'], { env, encoding: 'utf8' });

before(async () => {
  assert.ok(existsSync(HOST), `${HOST} is built`);
  mkdirSync(downloads, { recursive: true });
  mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });
  writeFileSync(join(env.XDG_CONFIG_HOME, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
  host = await startHost({ env, args: ['--mock-capture-devices'] });
  driver = host.driver;
});

after(async () => {
  await host?.stop();
  remove();
});

test('a record made in the host is shared to the clipboard and exported into the download folder', async () => {
  await hostSignUp(driver, `host.share.${Date.now()}@example.com`, 'Host Sharer');

  // The stand-in hears English only; it refuses the default source language (Chinese).
  await (await el('language-trigger-from')).click();
  await (await el('language-en')).click();
  await (await el('record-button')).click();
  await waitFor('the live page', async () => /\/transcribe\/detail\?parent_id=aitranslateweb@/.test(await url()));
  await waitFor('a second of streamed audio', async () => (await (await el('elapsed-time')).getText()) >= '00:00:01', 30000);
  await (await el('stop-button')).click();
  await waitFor('the saved record', async () => /\/history\/detail\?parent_id=trans_[0-9a-f-]{36}$/.test(await url()), 45000);
  await el('record-title');

  await (await el('action-share')).click();
  await waitFor('the share link on the X clipboard', async () => /\/share\/[0-9a-f]+$/.test(xclipboard().trim()));

  await (await el('action-export')).click();
  await (await el('export-format-md')).click();
  await (await el('dialog-action')).click();
  const saved = await waitFor('the exported file', async () => readdirSync(downloads).find((n) => n.endsWith('.md')), 30000);
  assert.ok(!saved.startsWith('.'), 'the file is renamed from its temporary name when complete');
  assert.match(readFileSync(join(downloads, saved), 'utf8'), /^# .+\n[\s\S]*## Transcription\n/);
  // The toast with "Show in folder" follows the host's report that the file is saved.
  await driver.wait(U.elementLocated(By.xpath("//button[normalize-space()='Show in folder']")), 20000);
});

test('the chat of the record answers in the host', async () => {
  let input = await driver.findElements(byTest('chat-input'));
  if (!input.length || !(await input[0].isDisplayed())) {
    await (await driver.findElement(By.css('button[aria-label="AI"]'))).click();
  }
  input = await el('chat-input');
  // Nothing was said into the mock device, so the answer says that nothing matches the question.
  await input.sendKeys('Who spoke first?', Key.ENTER);
  const answer = await el('chat-answer');
  await waitFor('the answer', async () => /Who spoke first\?/.test(await answer.getText()), 30000);
});
