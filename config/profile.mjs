// Loads one build profile and resolves its indirections, so that every build step
// (C++ header, client env values, stand-in service) reads the same values.
import { readFileSync, existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { ensureDevCredentials, devDir } from './dev-credentials.mjs';

export const configDir = dirname(fileURLToPath(import.meta.url));
export const repoRoot = dirname(configDir);

export function profileName() {
  return process.env.LEXORA_PROFILE || 'local';
}

function resolveValue(value, ctx) {
  if (typeof value === 'string') {
    if (value.startsWith('@env:')) {
      const name = value.slice(5);
      if (process.env[name] === undefined) ctx.missing.push(name);
      return process.env[name] ?? '';
    }
    if (value === '@dev-update-public-key') return ctx.dev().updatePublicKey;
    return value;
  }
  if (Array.isArray(value)) return value.map((v) => resolveValue(v, ctx));
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, resolveValue(v, ctx)]));
  }
  return value;
}

// Returns { settings, credentials, missing }. `credentials` holds the enciphered app key and
// secret with the pass phrase and salt (what the client ships), plus, for the local profile
// only, the plain key and secret that the stand-in service verifies signatures with.
export function loadProfile(name = profileName()) {
  const file = join(configDir, 'profiles', `${name}.json`);
  if (!existsSync(file)) throw new Error(`unknown build profile "${name}" (no ${file})`);
  const raw = JSON.parse(readFileSync(file, 'utf8'));
  let dev;
  const ctx = { missing: [], dev: () => (dev ??= ensureDevCredentials()) };
  const settings = resolveValue(raw, ctx);
  let credentials;
  if (name === 'local') {
    credentials = ctx.dev();
  } else {
    const env = (k) => {
      if (process.env[k] === undefined) ctx.missing.push(k);
      return process.env[k] ?? '';
    };
    credentials = {
      encAppKey: env('LEXORA_ENC_APP_KEY'),
      encAppSecret: env('LEXORA_ENC_APP_SECRET'),
      passphrase: env('LEXORA_PASSPHRASE'),
      salt: env('LEXORA_SALT'),
      appKey: '',
      appSecret: '',
    };
  }
  return { settings, credentials, missing: ctx.missing, devDir };
}
