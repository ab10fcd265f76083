// generateFileMD5: the file's digest, computed in a worker so the page stays responsive. Where no
// worker can be started (tests, a web view that refuses the worker script) the same streaming
// digest runs on the page.

import { log } from '@/foundation/log';
import { MD5_READ_ERROR, md5OfFile } from './digest';
import type { FileLike } from './types';

function inWorker(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    let worker: Worker;
    try {
      worker = new Worker(new URL('./md5.worker.ts', import.meta.url), { type: 'module' });
    } catch (error) {
      reject(error);
      return;
    }
    worker.onmessage = (e: MessageEvent<{ md5?: string; error?: string }>) => {
      worker.terminate();
      if (e.data.md5) resolve(e.data.md5);
      else reject(new Error(e.data.error ?? MD5_READ_ERROR));
    };
    worker.onerror = (e) => {
      worker.terminate();
      e.preventDefault();
      reject(new WorkerUnavailable(e.message));
    };
    worker.postMessage({ file });
  });
}

class WorkerUnavailable extends Error {}

export async function generateFileMD5(file: FileLike): Promise<string> {
  if (typeof Worker !== 'undefined' && typeof File !== 'undefined' && file instanceof File) {
    try {
      return await inWorker(file);
    } catch (error) {
      // A read error is final; a worker that could not start falls back to the page.
      if (error instanceof Error && error.message === MD5_READ_ERROR) throw error;
      log.warn('MD5 worker unavailable, hashing on the page:', error);
    }
  }
  return md5OfFile(file);
}
