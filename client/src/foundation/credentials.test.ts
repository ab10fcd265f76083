import { createCipheriv, createHash, pbkdf2Sync, randomBytes } from 'node:crypto';
import { describe, expect, it, vi } from 'vitest';
import { decipher, generateNonce, signText } from './credentials';

const PASS = 'correct horse battery staple';
const SALT = 'lexora-test-salt-0001';

// Enciphered independently with node's crypto: PBKDF2-SHA-256 (100000) → AES-256-GCM, IV ‖ ct ‖ tag.
function encipher(plain: string, pass = PASS, salt = SALT): string {
  const key = pbkdf2Sync(pass, salt, 100000, 32, 'sha256');
  const iv = randomBytes(12);
  const cipher = createCipheriv('aes-256-gcm', key, iv);
  const ct = Buffer.concat([cipher.update(plain, 'utf8'), cipher.final()]);
  return Buffer.concat([iv, ct, cipher.getAuthTag()]).toString('base64');
}

const md5 = (text: string) => createHash('md5').update(text, 'utf8').digest('hex');

describe('deciphering', () => {
  it('recovers credentials of the shipped sizes', async () => {
    const key = 'AbCdEfGh1234';
    const secret = '0f8fad5b-d9cb-469f-a165-70867728950e';
    const encKey = encipher(key);
    const encSecret = encipher(secret);
    expect(encKey).toHaveLength(56);
    expect(encSecret).toHaveLength(88);
    await expect(decipher(encKey, PASS, SALT)).resolves.toBe(key);
    await expect(decipher(encSecret, PASS, SALT)).resolves.toBe(secret);
  });

  it.each([
    ['a wrong pass phrase', () => encipher('AbCdEfGh1234', 'other pass phrase'), SALT],
    ['a damaged blob', () => `${encipher('AbCdEfGh1234').slice(0, 40)}AAAA${encipher('x').slice(44)}`, SALT],
    ['text that is not base64', () => '***not base64***', SALT],
  ])('gives "" and logs "解密失败:" for %s, without the credential', async (_name, make, salt) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(decipher(make(), PASS, salt)).resolves.toBe('');
    expect(error).toHaveBeenCalledTimes(1);
    expect(error.mock.calls[0][0]).toBe('解密失败:');
    expect(JSON.stringify(error.mock.calls)).not.toContain('AbCdEfGh1234');
  });
});

describe('signature', () => {
  it('is the lower-case MD5 of key&to&timestamp&secret&nonce', async () => {
    const cases: [string, string, number, string, string][] = [
      ['AbCdEfGh1234', 'en', 1734249600, 'the-secret', 'k3z9'],
      ['AbCdEfGh1234', 'zh-CN', 1734249600, 'the-secret', 'k3z9'],
      ['', 'en', 7, '', 'a0b1'],
      ['ключ', 'fr', 1, 'секрет', 'zzzz'],
    ];
    for (const [key, to, ts, secret, nonce] of cases) {
      await expect(signText(key, to, ts, secret, nonce)).resolves.toBe(
        md5(`${key}&${to}&${ts}&${secret}&${nonce}`),
      );
    }
  });

  it('changes with every field and is stable for the same fields', async () => {
    const base = await signText('k', 'en', 100, 's', 'n');
    expect(await signText('k', 'en', 100, 's', 'n')).toBe(base);
    const variants = await Promise.all([
      signText('K', 'en', 100, 's', 'n'),
      signText('k', 'fr', 100, 's', 'n'),
      signText('k', 'en', 101, 's', 'n'),
      signText('k', 'en', 100, 'S', 'n'),
      signText('k', 'en', 100, 's', 'm'),
    ]);
    for (const v of variants) expect(v).not.toBe(base);
  });

  it('writes the timestamp as plain decimal digits', async () => {
    await expect(signText('k', 'en', 1e21, 's', 'n')).resolves.toBe(md5('k&en&1000000000000000000000&s&n'));
  });
});

describe('nonce', () => {
  it('is four characters from 0-9 and a-z', () => {
    for (let i = 0; i < 200; i++) expect(generateNonce()).toMatch(/^[0-9a-z]{4}$/);
  });
});

describe('secureConfig', () => {
  it('deciphers the build credentials once each and serves them from the cache', async () => {
    const { secureConfig, clearCredentialCache } = await import('./credentials');
    clearCredentialCache();
    const derive = vi.spyOn(crypto.subtle, 'deriveKey');
    const key = await secureConfig.getAppKey();
    const secret = await secureConfig.getAppSecret();
    expect(await secureConfig.getAppKey()).toBe(key);
    expect(await secureConfig.getAppSecret()).toBe(secret);
    expect(derive).toHaveBeenCalledTimes(2);
    // The local profile's development credentials have the issued sizes.
    expect(new TextEncoder().encode(key)).toHaveLength(12);
    expect(new TextEncoder().encode(secret)).toHaveLength(36);
  });
});
