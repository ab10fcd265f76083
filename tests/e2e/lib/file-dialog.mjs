// Drives the host's native file dialog (GTK's file chooser, an X window of the host process) the
// way a user does with the keyboard: Ctrl+L opens its location field, the full path and Return
// choose the file. Needs xdotool and the host's display in `env`.
import { execFileSync } from 'node:child_process';
import { until } from './wait.mjs';

export const FILE_DIALOG_TITLE = 'Import audio files';

export async function chooseInFileDialog(env, path, { timeout = 20000 } = {}) {
  const xdo = (...args) => execFileSync('xdotool', args, { env }).toString().trim();
  const win = await until(
    'the file dialog',
    () => {
      try {
        return xdo('search', '--onlyvisible', '--name', `^${FILE_DIALOG_TITLE}$`).split('\n')[0];
      } catch {
        return undefined; // xdotool fails while no window matches
      }
    },
    { timeout, interval: 200 },
  );
  // No window manager gives the dialog the keyboard: ask for it, then type.
  xdo('windowfocus', '--sync', win);
  // Keys typed while the location field is still appearing are lost: open it, then type.
  xdo('key', 'ctrl+l');
  await new Promise((ok) => setTimeout(ok, 500));
  xdo('type', '--delay', '20', path);
  // The location field completes as it goes; Return accepts what was typed.
  await new Promise((ok) => setTimeout(ok, 300));
  xdo('key', 'Return');
  await until(
    'the file dialog to close',
    () => {
      try {
        xdo('search', '--onlyvisible', '--name', `^${FILE_DIALOG_TITLE}$`);
        return false;
      } catch {
        return true;
      }
    },
    { timeout, interval: 200 },
  );
}
