// The stand-in service that tests/e2e/run starts: its address and the sign-in codes it writes
// to its log instead of sending mail.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { openSync } from 'node:fs';
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { until } from './wait.mjs';

export const SERVICE = 'http://127.0.0.1:17380';
const SERVICE_PORT = new URL(SERVICE).port;

/** The newest sign-in code the service sent to `email`. */
export function codeFor(email) {
  const log = process.env.LEXORA_SERVICE_LOG;
  assert.ok(log, 'LEXORA_SERVICE_LOG is set by tests/e2e/run');
  const pattern = new RegExp(`sign-in code for ${email.replace(/[.+]/g, '\\$&')}: (\\d{6})`, 'g');
  return until(`the sign-in code for ${email} in the service log`, async () => {
    const codes = [...(await readFile(log, 'utf8')).matchAll(pattern)];
    return codes.at(-1)?.[1];
  });
}

const pidFile = () => {
  assert.ok(process.env.LEXORA_SERVICE_DATA, 'LEXORA_SERVICE_DATA is set by tests/e2e/run');
  return join(process.env.LEXORA_SERVICE_DATA, 'service.pid');
};

const healthy = () =>
  fetch(`${SERVICE}/healthz`).then(
    (r) => r.ok,
    () => false,
  );

/** Kills the running stand-in at once (as a crash would) and waits until its port is closed. */
export async function killService() {
  const pid = Number(await readFile(pidFile(), 'utf8'));
  try {
    process.kill(pid, 'SIGKILL');
  } catch {
    // already gone
  }
  // Whatever else holds the port is a stand-in of this run too (the tier runs in its own network
  // namespace); a test that restarted it may have left a process the pid file no longer names.
  try {
    execFileSync('fuser', ['-s', '-k', '-KILL', '-n', 'tcp', SERVICE_PORT]);
  } catch {
    // nothing held it
  }
  await until('the stand-in to stop', async () => !(await healthy()));
}

/** Starts the stand-in again on the same data folder and log, and waits until it answers. */
export async function startService() {
  const data = process.env.LEXORA_SERVICE_DATA;
  const log = openSync(process.env.LEXORA_SERVICE_LOG, 'a');
  const child = spawn(process.env.LEXORA_SERVICE_BIN, ['--data-dir', data, '--recognizer', 'grammar'], {
    stdio: ['ignore', log, log],
    detached: true,
  });
  child.unref();
  await writeFile(pidFile(), String(child.pid));
  await until('the stand-in to answer', healthy, { timeout: 20_000 });
}
