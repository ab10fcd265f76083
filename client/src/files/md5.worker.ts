// Computes a file's MD5 off the page's event loop.
import { md5OfFile } from './digest';

self.onmessage = async (event: MessageEvent<{ file: File }>) => {
  try {
    self.postMessage({ md5: await md5OfFile(event.data.file) });
  } catch (error) {
    self.postMessage({ error: error instanceof Error ? error.message : String(error) });
  }
};
