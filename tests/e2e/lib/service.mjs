// The stand-in service that tests/e2e/run starts: its address and the sign-in codes it writes
// to its log instead of sending mail.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { until } from './wait.mjs';

export const SERVICE = 'http://127.0.0.1:17380';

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
