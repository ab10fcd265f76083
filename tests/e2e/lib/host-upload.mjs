// Shared by the host's upload specs: a large file on disk, the host's upload journal, and an
// import started through the native file dialog.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, until as U } from 'selenium-webdriver';
import { chooseInFileDialog } from './file-dialog.mjs';
import { byTest } from './webdriver.mjs';

export const PART = 5 * 1024 * 1024; // the stand-in's part size

/**
 * Writes `size` bytes of noise under a WAV header: the import takes it, the stand-in refuses it as
 * audio after the upload, which is all an upload test needs of the task.
 */
export function writeNoiseWav(path, size) {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i += 4) bytes.writeUInt32LE(Math.imul(i, 2654435761) >>> 0, i);
  bytes.write('RIFF', 0);
  bytes.write('WAVE', 8);
  writeFileSync(path, bytes);
  return Math.ceil(size / PART);
}

/** The host's journal of unfinished uploads under the scratch HOME's data folder. */
export function journal(env) {
  const file = join(env.XDG_DATA_HOME, 'lexora', 'unfinished-uploads.json');
  return {
    file,
    entries: () => JSON.parse(readFileSync(file, 'utf8')),
    /** The part numbers the first entry holds as confirmed (none while there is no journal). */
    confirmed: () => {
      try {
        return JSON.parse(readFileSync(file, 'utf8'))[0]?.state.uploadedParts.map((p) => p.part_number) ?? [];
      } catch {
        return [];
      }
    },
  };
}

/** Opens the import dialog, picks `path` in the host's own file dialog and waits until it is listed. */
export async function chooseForImport(driver, env, path) {
  await (await driver.wait(U.elementLocated(byTest('nav-import')), 30000)).click();
  await (await driver.wait(U.elementLocated(byTest('import-drop')), 30000)).click();
  await chooseInFileDialog(env, path);
  await driver.wait(U.elementLocated(By.css('[data-testid="import-file"][data-state="ok"]')), 30000);
}
