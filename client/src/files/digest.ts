// The streaming MD5 of a file, shared by the worker and the in-page fallback.
import { createMD5 } from 'hash-wasm';
import { log } from '@/foundation/log';
import type { FileLike } from './types';

export const MD5_SLICE_BYTES = 2 * 1024 * 1024;
export const MD5_READ_ERROR = 'Failed to read file for MD5 calculation.';

/** Reads the file 2 MiB at a time into one running digest; 32 lower-case hex digits. */
export async function md5OfFile(file: FileLike): Promise<string> {
  const hasher = await createMD5();
  hasher.init();
  for (let start = 0; start < file.size; start += MD5_SLICE_BYTES) {
    let bytes: ArrayBuffer;
    try {
      bytes = await file.slice(start, Math.min(start + MD5_SLICE_BYTES, file.size)).arrayBuffer();
    } catch (error) {
      log.error(MD5_READ_ERROR, error);
      throw new Error(MD5_READ_ERROR);
    }
    hasher.update(new Uint8Array(bytes));
  }
  return hasher.digest('hex');
}
