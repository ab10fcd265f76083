// App credentials for the speech stream: shipped enciphered, deciphered in memory on first use and
// cached for the page's lifetime; plus the nonce and the StartTranscription signature.
import { md5 } from 'hash-wasm';
import { log } from './log';

type CredentialName = 'APP_KEY' | 'APP_SECRET';

const ENCIPHERED: Record<CredentialName, () => string> = {
  APP_KEY: () => import.meta.env.VITE_ENC_APP_KEY,
  APP_SECRET: () => import.meta.env.VITE_ENC_APP_SECRET,
};

const PBKDF2_ITERATIONS = 100000;
const IV_BYTES = 12;

function base64ToBytes(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Deciphers one credential (IV ‖ AES-256-GCM ciphertext+tag, key from PBKDF2-SHA-256); "" on failure. */
export async function decipher(enciphered: string, passphrase: string, salt: string): Promise<string> {
  try {
    const blob = base64ToBytes(enciphered);
    const iv = blob.slice(0, IV_BYTES);
    const sealed = blob.slice(IV_BYTES);
    const encoder = new TextEncoder();
    const material = await crypto.subtle.importKey('raw', encoder.encode(passphrase), 'PBKDF2', false, [
      'deriveKey',
    ]);
    const key = await crypto.subtle.deriveKey(
      { name: 'PBKDF2', hash: 'SHA-256', salt: encoder.encode(salt), iterations: PBKDF2_ITERATIONS },
      material,
      { name: 'AES-GCM', length: 256 },
      false,
      ['decrypt'],
    );
    const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv, tagLength: 128 }, key, sealed);
    return new TextDecoder('utf-8', { fatal: true }).decode(plain);
  } catch (error) {
    // The error names the failing step only; no credential material goes to the log.
    log.error('解密失败:', error);
    return '';
  }
}

const cache = new Map<CredentialName, string>();

async function getCredential(name: CredentialName): Promise<string> {
  const cached = cache.get(name);
  if (cached !== undefined) return cached;
  const value = await decipher(
    ENCIPHERED[name](),
    import.meta.env.VITE_PASSPHRASE,
    import.meta.env.VITE_SALT,
  );
  cache.set(name, value);
  return value;
}

export const secureConfig = {
  getAppKey: () => getCredential('APP_KEY'),
  getAppSecret: () => getCredential('APP_SECRET'),
};

/** Test hook: forget the deciphered values (a page load starts empty). */
export function clearCredentialCache(): void {
  cache.clear();
}

/** Four random characters from 0-9 and a-z. */
export function generateNonce(): string {
  return Math.random().toString(36).slice(2, 6).padEnd(4, '0');
}

/** MD5 (lower-case hex) of "appKey&to&timestamp&appSecret&nonce". */
export async function generateSignature(timestamp: number, nonce: string, to: string): Promise<string> {
  const appKey = await secureConfig.getAppKey();
  const appSecret = await secureConfig.getAppSecret();
  return signText(appKey, to, timestamp, appSecret, nonce);
}

export function signText(appKey: string, to: string, timestamp: number, appSecret: string, nonce: string) {
  // Plain digits even past 1e21, where toString switches to exponent form.
  const digits = Math.trunc(timestamp).toLocaleString('en-US', { useGrouping: false });
  return md5(`${appKey}&${to}&${digits}&${appSecret}&${nonce}`);
}
