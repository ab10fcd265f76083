// Development credentials for the local profile: an app key and secret enciphered the way the
// client deciphers them (AES-256-GCM, key from PBKDF2-HMAC-SHA-256, 100000 iterations), and a
// minisign key pair for signing local update packages. Written once into an ignored folder;
// the client build and the stand-in service both read it, so signatures verify end to end.
import { randomBytes, randomUUID, pbkdf2Sync, createCipheriv } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync, linkSync, unlinkSync, rmSync, renameSync, mkdtempSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const devDir = join(dirname(fileURLToPath(import.meta.url)), 'local');
const credFile = join(devDir, 'credentials.json');

const ALNUM = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';
function randomText(n) {
  const bytes = randomBytes(n);
  return Array.from(bytes, (b) => ALNUM[b % ALNUM.length]).join('');
}

export function encipher(plain, passphrase, salt) {
  const key = pbkdf2Sync(Buffer.from(passphrase, 'utf8'), Buffer.from(salt, 'utf8'), 100000, 32, 'sha256');
  const iv = randomBytes(12);
  const cipher = createCipheriv('aes-256-gcm', key, iv);
  const body = Buffer.concat([cipher.update(Buffer.from(plain, 'utf8')), cipher.final()]);
  return Buffer.concat([iv, body, cipher.getAuthTag()]).toString('base64');
}

function makeUpdateKeys(dir) {
  const pub = join(dir, 'update.pub');
  const sec = join(dir, 'update.key');
  try {
    execFileSync('minisign', ['-G', '-W', '-p', pub, '-s', sec], { stdio: 'ignore' });
  } catch (e) {
    throw new Error(`minisign is needed to make the development update key (run scripts/bootstrap): ${e.message}`);
  }
  // The second line of a minisign public key file is the key itself.
  return readFileSync(pub, 'utf8').split('\n')[1].trim();
}

export function ensureDevCredentials() {
  if (existsSync(credFile)) return JSON.parse(readFileSync(credFile, 'utf8'));
  mkdirSync(devDir, { recursive: true, mode: 0o700 });
  const scratch = mkdtempSync(join(devDir, 'new-'));
  const appKey = randomText(12);
  const appSecret = randomUUID();
  const passphrase = randomText(27);
  const salt = randomText(21);
  const creds = {
    appKey,
    appSecret,
    passphrase,
    salt,
    encAppKey: encipher(appKey, passphrase, salt),
    encAppSecret: encipher(appSecret, passphrase, salt),
    updatePublicKey: makeUpdateKeys(scratch),
    updateSecretKeyFile: join(devDir, 'update.key'),
  };
  // Parallel builds may race here: publish with link() so exactly one set wins.
  const tmp = `${credFile}.${process.pid}`;
  writeFileSync(tmp, JSON.stringify(creds, null, 2), { mode: 0o600 });
  try {
    linkSync(tmp, credFile);
    renameSync(join(scratch, 'update.pub'), join(devDir, 'update.pub'));
    renameSync(join(scratch, 'update.key'), join(devDir, 'update.key'));
  } catch (e) {
    if (e.code !== 'EEXIST') throw e;
  } finally {
    unlinkSync(tmp);
    rmSync(scratch, { recursive: true, force: true });
  }
  return JSON.parse(readFileSync(credFile, 'utf8'));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const c = ensureDevCredentials();
  console.log(`development credentials in ${credFile} (app key length ${c.appKey.length})`);
}
