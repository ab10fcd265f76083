// Files the desktop host holds for the page: chosen in its native dialog or dropped from another
// application. The page knows a token, the name, size, type and time, never the path or the
// bytes as a whole: small ranges (format sniffing, audio metadata) come from the page scheme, and
// the digest and the upload parts are read by the host itself.
import { invoke, isHost, listen } from '@/foundation/host';
import { generateUUID } from '@/foundation/uuid';

/** What the host tells the page about a file it holds. */
export interface HostFileInfo {
  token: string;
  name: string;
  size: number;
  type: string;
  lastModified: number;
}

export const MD5_PROGRESS_EVENT = 'file-md5-progress';

/** Where the page scheme serves ranges of a held file. */
export const hostFileUrl = (token: string) => `/__files/${encodeURIComponent(token)}`;

export class HostFile {
  readonly token: string;
  readonly name: string;
  readonly size: number;
  readonly type: string;
  readonly lastModified: number;

  constructor(info: HostFileInfo) {
    this.token = info.token;
    this.name = info.name;
    this.size = info.size;
    this.type = info.type;
    this.lastModified = info.lastModified;
  }

  slice(start = 0, end = this.size): HostFileRange {
    const from = Math.max(0, Math.min(start, this.size));
    return new HostFileRange(this, from, Math.max(from, Math.min(end, this.size)));
  }
}

/** Bytes [start, end) of a held file; read from the host only when asked for. */
export class HostFileRange {
  constructor(
    readonly file: HostFile,
    readonly start: number,
    readonly end: number,
  ) {}

  get size(): number {
    return this.end - this.start;
  }

  async arrayBuffer(): Promise<ArrayBuffer> {
    if (this.size === 0) return new ArrayBuffer(0);
    const res = await fetch(hostFileUrl(this.file.token), {
      headers: { Range: `bytes=${this.start}-${this.end - 1}` },
      cache: 'no-store',
    });
    if (res.status !== 206 && res.status !== 200)
      throw new Error(`the host could not read the file (${res.status})`);
    const bytes = await res.arrayBuffer();
    // A server that ignored the range sent the whole file: keep only the part asked for.
    const out = res.status === 200 ? bytes.slice(this.start, this.end) : bytes;
    if (out.byteLength !== this.size) throw new Error('the file is shorter than when it was chosen');
    return out;
  }
}

const toFiles = (list: unknown): HostFile[] =>
  Array.isArray(list)
    ? list
        .filter((f): f is HostFileInfo => !!f && typeof f.token === 'string' && typeof f.name === 'string')
        .map((f) => new HostFile(f))
    : [];

/** Files announced by the host (a drop), as held files. */
export const hostFilesFrom = toFiles;

/** Whether the host's file facility is there (inside the desktop app). */
export const hasHostFiles = () => isHost();

/** The host's native file dialog; an empty list when the user cancels. */
export async function chooseHostFiles(): Promise<HostFile[]> {
  return toFiles(await invoke('plugin:files|choose', { multiple: true }));
}

/** The file's MD5, computed by the host from the file itself. */
export async function hostMd5(
  file: HostFile,
  options: { signal?: AbortSignal; onProgress?: (done: number, total: number) => void } = {},
): Promise<string> {
  const rid = generateUUID();
  const { signal, onProgress } = options;
  const unlisten = onProgress
    ? await listen<{ rid: string; done: number; total: number }>(MD5_PROGRESS_EVENT, (p) => {
        if (p?.rid === rid) onProgress(p.done, p.total);
      })
    : undefined;
  const cancel = () => void invoke('plugin:files|cancel', { rid }).catch(() => {});
  signal?.addEventListener('abort', cancel);
  try {
    return await invoke<string>('plugin:files|md5', { token: file.token, rid });
  } finally {
    signal?.removeEventListener('abort', cancel);
    unlisten?.();
  }
}

/** Lets the host forget a file the page no longer needs. */
export function releaseHostFile(file: HostFile): void {
  void invoke('plugin:files|release', { token: file.token }).catch(() => {});
}

/** A file the import takes: chosen in the browser, or held by the host. */
export type ImportFile = File | HostFile;
