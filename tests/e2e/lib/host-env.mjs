// The desktop host's binary and a private HOME with its own XDG folders for each run, so that
// scheme registration, storage and the single-instance socket never touch the user's own.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = resolve(fileURLToPath(import.meta.url), '../../../..');
export const BUILD = process.env.LEXORA_BUILD_DIR ?? join(ROOT, 'build', process.env.LEXORA_PROFILE ?? 'local');
export const HOST = join(BUILD, 'host', 'lexora');

/** A fresh HOME under the temp folder (`prefix` names it) and the environment pointing into it. */
export function scratchHome(prefix) {
  const home = mkdtempSync(join(tmpdir(), prefix));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_RUNTIME_DIR: join(home, 'run'),
  };
  // The PulseAudio server of the run lives in the outer runtime folder.
  if (!env.PULSE_SERVER && process.env.XDG_RUNTIME_DIR) {
    env.PULSE_SERVER = `unix:${join(process.env.XDG_RUNTIME_DIR, 'pulse', 'native')}`;
  }
  mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  const remove = () => rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  return { home, env, remove };
}
