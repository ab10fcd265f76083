// Where an upload's bytes come from. A file chosen in the browser is read by the page (slices of
// the File); a file the desktop host holds is read by the host: the page names the part's range
// and the host sends it, and the host computes the digest too. The upload algorithm itself does
// not know the difference.
import { uploadHostFilePart, uploadPart } from '@/foundation/api';
import { log } from '@/foundation/log';
import { MD5_READ_ERROR } from './digest';
import { HostFile, HostFileRange, hostMd5 } from './hostFile';
import { generateFileMD5 } from './md5';
import type { FileLike } from './types';

/** One part's bytes: a slice of a browser File, or a range of a file the host holds. */
export type PartBytes = Blob | HostFileRange;

export function sendPartBytes<T = { etag: string }>(
  url: string,
  bytes: PartBytes,
  signal: AbortSignal,
  onProgress?: (loaded: number) => void,
): Promise<T> {
  if (bytes instanceof HostFileRange) {
    return uploadHostFilePart<T>(
      url,
      { token: bytes.file.token, offset: bytes.start, length: bytes.size },
      signal,
    );
  }
  return uploadPart<T>(url, bytes, signal, onProgress);
}

/** generateFileMD5 for either kind of file. */
export async function fileDigest(file: FileLike): Promise<string> {
  if (!(file instanceof HostFile)) return generateFileMD5(file);
  try {
    return await hostMd5(file);
  } catch (error) {
    log.error(MD5_READ_ERROR, error);
    // The host's words say what happened to the file (changed, removed, unreadable).
    throw new Error(`${MD5_READ_ERROR} ${error instanceof Error ? error.message : String(error)}`);
  }
}
