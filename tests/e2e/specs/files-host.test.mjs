// File imports in the real host. A WAV spoken by espeak-ng is dropped on the window as a page File
// (the browser path: the page reads its parts, the checksum worker runs from the page scheme), the
// stand-in transcribes it and the entry opens the record. A file is dragged from another X client
// (a small GTK drag source moved by xdotool) onto the window over XDND. A file chosen in the host's
// native file dialog is read by the host itself (digest and parts) and transcribed.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { By, until as U } from 'selenium-webdriver';
import { chooseInFileDialog } from '../lib/file-dialog.mjs';
import { HOST, scratchHome } from '../lib/host-env.mjs';
import { until } from '../lib/wait.mjs';
import { byTest, hostSignUp, startHost } from '../lib/webdriver.mjs';

const { env, home, remove } = scratchHome('lexora-files-host-');
const DRAG_SOURCE = fileURLToPath(new URL('../lib/drag-source.py', import.meta.url));

let host;
let driver;

const waitFor = (what, fn, timeout = 20000) => until(what, fn, { timeout, interval: 250 });
const el = (id) => driver.wait(U.elementLocated(byTest(id)), 20000);
const url = () => driver.getCurrentUrl();

before(async () => {
  assert.ok(existsSync(HOST), `${HOST} is built`);
  host = await startHost({ env });
  driver = host.driver;
  await hostSignUp(driver, `host.files.${Date.now()}@example.com`, 'Host File Tester');
});

after(async () => {
  await host?.stop();
  remove();
});

test('a file dropped on the host window is uploaded, transcribed and opened', async () => {
  const wav = execFileSync('espeak-ng', ['-v', 'en-us', '-s', '140', '--stdout', 'thank you very much']);
  // The page's drop handling as the window receives it: a drag over, then a drop with the file.
  // Right after sign-in the window's drop listener may not be attached yet: drop again until the
  // dialog opens (each drop waits a few seconds for it, so one file is not added twice).
  const drop = () =>
    driver.executeScript((b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const dt = new DataTransfer();
      dt.items.add(new File([bytes], 'thanks.wav', { type: 'audio/wav' }));
      const over = new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true });
      window.dispatchEvent(over);
      window.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    }, wav.toString('base64'));
  const dialogShown = async () =>
    (await driver.findElements(By.css('[data-testid="import-dialog"]'))).length > 0;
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
      if (last.startsWith('failed') || last.startsWith('transcribe-failed'))
        throw new Error(`the entry ended as ${last}`);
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

// WebKitGTK hands a file dragged from another application to the page as text/uri-list and
// text/html only, without any File: the host takes the drop itself and gives the page the file.
test('a file dragged from another application onto the window reaches the import dialog', async () => {
  const dir = mkdtempSync(join(home, 'drag-'));
  const path = join(dir, 'dragged.wav');
  writeFileSync(path, execFileSync('espeak-ng', ['-v', 'en-us', '--stdout', 'a dragged file']));
  const xdo = (...args) => execFileSync('xdotool', args, { env }).toString();
  // The host's window and where it is (no window manager: windows sit where they ask to be).
  const win = xdo('search', '--sync', '--onlyvisible', '--class', 'lexora').trim().split('\n')[0];
  const g = Object.fromEntries(
    xdo('getwindowgeometry', '--shell', win)
      .trim()
      .split('\n')
      .map((l) => l.split('=')),
  );
  const [x, y, w, h] = ['X', 'Y', 'WIDTH', 'HEIGHT'].map((k) => Number(g[k]));
  const source = spawn('/usr/bin/python3', [DRAG_SOURCE, String(x + 20), String(y + 20), path], { env });
  let said = '';
  source.stdout.on('data', (d) => {
    said += d;
  });
  source.stderr.on('data', (d) => {
    said += d;
  });
  try {
    await waitFor('the drag source', async () => said.includes('source-ready'));
    // What the page is handed, for the failure message.
    await driver.executeScript(() => {
      for (const type of ['dragover', 'drop']) {
        window.addEventListener(
          type,
          (e) => {
            window.__dragSeen = `${type}: types ${[...(e.dataTransfer?.types ?? [])]}, ${e.dataTransfer?.files.length} files`;
          },
          true,
        );
      }
    });
    // Press on the source, move past the drag threshold, travel to the middle of the host's
    // window in steps (each move is an XDND position the web view answers), then release.
    xdo('mousemove', '--sync', String(x + 80), String(y + 80), 'mousedown', '1');
    const [tx, ty] = [x + Math.round(w / 2), y + Math.round(h / 2)];
    for (let i = 1; i <= 10; i++) {
      xdo(
        'mousemove',
        '--sync',
        String(x + 80 + Math.round(((tx - x - 80) * i) / 10)),
        String(y + 80 + Math.round(((ty - y - 80) * i) / 10)),
      );
      await driver.sleep(100);
    }
    await driver.sleep(500);
    xdo('mouseup', '1');
    // By the text in the document: the driver's element text leaves out the dialog's file list.
    const named = () =>
      driver.executeScript(
        () =>
          [...document.querySelectorAll('[data-testid="import-file"]')].filter((i) =>
            i.textContent.includes('dragged.wav'),
          ).length,
      );
    await waitFor('the dropped file in the import dialog', () =>
      driver.executeScript(() =>
        [...document.querySelectorAll('[data-testid="import-file"][data-state="ok"]')].some((i) =>
          i.textContent.includes('dragged.wav'),
        ),
      ),
    ).catch(async (e) => {
      const seen = await driver.executeScript(() => {
        const items = [...document.querySelectorAll('[data-testid="import-file"]')];
        const dialog =
          items.map((i) => `${i.dataset.state} ${i.textContent}`).join('; ') || 'no file in the dialog';
        return `${window.__dragSeen ?? 'no drag event'}; ${dialog}`;
      });
      throw new Error(
        `${e.message} (drag source: ${said.trim().replace(/\n/g, ', ') || 'silent'}; page: ${seen})`,
      );
    });
    assert.match(said, /data-sent/);
    // Once, and the window still shows the app rather than the dropped file.
    await driver.sleep(1000);
    assert.equal(await named(), 1);
    assert.match(await url(), /^lexora:\/\/localhost\//);
    // A token the host never handed out reads nothing.
    const status = await driver.executeAsyncScript((done) => {
      fetch(`/__files/${'0'.repeat(32)}`).then(
        (r) => done(r.status),
        (e) => done(String(e)),
      );
    });
    assert.equal(status, 404);
  } finally {
    source.kill();
  }
});

test('a file chosen in the host file dialog is read by the host, uploaded and transcribed', async () => {
  const dir = mkdtempSync(join(home, 'chosen-'));
  const path = join(dir, 'chosen.wav');
  writeFileSync(path, execFileSync('espeak-ng', ['-v', 'en-us', '-s', '140', '--stdout', 'good morning everyone']));
  // A fresh page: no import dialog left open by the drag above.
  await driver.navigate().refresh();
  await (await el('nav-import')).click();
  await (await el('import-drop')).click();
  await chooseInFileDialog(env, path);
  await driver.wait(U.elementLocated(By.css('[data-testid="import-file"][data-state="ok"]')), 20000);
  await (await el('import-start')).click();

  // The stand-in checks the digest against the stored file: a wrong one would end as "failed".
  let last = '';
  await waitFor(
    'Transcribe succeed',
    async () => {
      last = await driver.executeScript(() => {
        const c = document.querySelector('[data-testid="upload-chip"]');
        return c ? `${c.dataset.state} ${c.getAttribute('title') ?? ''}` : 'none';
      });
      if (last.startsWith('failed') || last.startsWith('transcribe-failed')) throw new Error(`the entry ended as ${last}`);
      return last.startsWith('succeeded');
    },
    120000,
  ).catch((e) => {
    throw new Error(`${e.message} (last chip: ${last})`);
  });
  const entry = await el('upload-entry');
  // By the text in the document: the driver's element text leaves out the truncated name.
  assert.match(await driver.executeScript((e) => e.textContent, entry), /chosen\.wav/);
  await entry.click();
  // Looked up on every try: the record view draws its paragraphs anew as the record loads.
  const transcript = () =>
    driver.executeScript(() => [...document.querySelectorAll('[data-testid="record-paragraph"]')].map((p) => p.textContent).join(' '));
  await waitFor('the transcript', async () => /good|morning|everyone/i.test(await transcript()), 30000);
});
