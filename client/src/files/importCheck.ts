// Checks a chosen file before any upload: format (by extension and by content), size, emptiness.

export const MAX_FILE_BYTES = 500 * 1024 * 1024;
export const SUPPORTED_EXTENSIONS = ['mp3', 'm4a', 'wav', 'flac', 'amr', 'aac'] as const;
export type AudioFormat = (typeof SUPPORTED_EXTENSIONS)[number];
/** Bytes read to recognise the format (an ID3 tag is skipped by its declared size). */
export const SNIFF_BYTES = 64;

export type CheckError = 'empty' | 'too_large' | 'unsupported';

const ascii = (b: Uint8Array, at: number, text: string) =>
  b.length >= at + text.length && [...text].every((c, i) => b[at + i] === c.charCodeAt(0));

const isMpegFrame = (b: Uint8Array, at: number) =>
  b.length >= at + 2 && b[at] === 0xff && (b[at + 1] & 0xe0) === 0xe0 && (b[at + 1] & 0x06) !== 0;
const isAdts = (b: Uint8Array, at: number) =>
  b.length >= at + 2 && b[at] === 0xff && (b[at + 1] & 0xf6) === 0xf0;

/** The audio format the first bytes show, or null. An ID3 tag may precede MP3 and AAC data. */
export function sniffFormat(head: Uint8Array, afterId3?: Uint8Array): AudioFormat | null {
  if (ascii(head, 0, 'RIFF') && ascii(head, 8, 'WAVE')) return 'wav';
  if (ascii(head, 0, 'fLaC')) return 'flac';
  if (ascii(head, 0, '#!AMR')) return 'amr';
  if (ascii(head, 4, 'ftyp')) return 'm4a';
  if (ascii(head, 0, 'ID3')) {
    const next = afterId3 ?? new Uint8Array();
    if (isAdts(next, 0)) return 'aac';
    if (isMpegFrame(next, 0)) return 'mp3';
    return null;
  }
  if (isAdts(head, 0)) return 'aac';
  if (isMpegFrame(head, 0)) return 'mp3';
  return null;
}

/** Size of an ID3v2 tag including its header, from its first ten bytes. */
export function id3Size(head: Uint8Array): number {
  if (!ascii(head, 0, 'ID3') || head.length < 10) return 0;
  // A real tag: version 2 to 4 and a size of four 7-bit bytes.
  if (head[3] < 2 || head[3] > 4 || [6, 7, 8, 9].some((i) => head[i] >= 0x80)) return 0;
  const size =
    ((head[6] & 0x7f) << 21) | ((head[7] & 0x7f) << 14) | ((head[8] & 0x7f) << 7) | (head[9] & 0x7f);
  return 10 + size + (head[5] & 0x10 ? 10 : 0);
}

export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

// Extension → content accepted for it: some recorders write MP4 audio under ".aac".
const ACCEPTED: Record<AudioFormat, AudioFormat[]> = {
  mp3: ['mp3'],
  aac: ['aac', 'm4a'],
  m4a: ['m4a'],
  wav: ['wav'],
  flac: ['flac'],
  amr: ['amr'],
};

export interface CheckResult {
  ok: boolean;
  error?: CheckError;
  format?: AudioFormat;
}

/** What the check reads of a file: its name, size and two small ranges. */
export interface CheckedFile {
  name: string;
  size: number;
  slice(start: number, end: number): { arrayBuffer(): Promise<ArrayBuffer> };
}

export async function checkFile(file: CheckedFile): Promise<CheckResult> {
  if (file.size === 0) return { ok: false, error: 'empty' };
  if (file.size > MAX_FILE_BYTES) return { ok: false, error: 'too_large' };
  const ext = extensionOf(file.name) as AudioFormat;
  if (!SUPPORTED_EXTENSIONS.includes(ext)) return { ok: false, error: 'unsupported' };
  const head = new Uint8Array(await file.slice(0, SNIFF_BYTES).arrayBuffer());
  let afterId3: Uint8Array | undefined;
  const skip = id3Size(head);
  if (skip) afterId3 = new Uint8Array(await file.slice(skip, skip + 4).arrayBuffer());
  const sniffed = sniffFormat(head, afterId3);
  if (!sniffed || !ACCEPTED[ext].includes(sniffed)) return { ok: false, error: 'unsupported' };
  return { ok: true, format: ext };
}

/**
 * The audio's length in seconds from the media element's metadata (no decoding); 0 when unknown.
 * `source` is the file, or an address that serves it (a file the host holds).
 */
export function readDuration(source: Blob | string, timeoutMs = 10000): Promise<number> {
  return new Promise((resolve) => {
    const audio = document.createElement('audio');
    const url = typeof source === 'string' ? source : URL.createObjectURL(source);
    const done = (seconds: number) => {
      clearTimeout(timer);
      audio.removeAttribute('src');
      audio.load();
      if (typeof source !== 'string') URL.revokeObjectURL(url);
      resolve(Number.isFinite(seconds) && seconds > 0 ? seconds : 0);
    };
    const timer = setTimeout(() => done(0), timeoutMs);
    audio.preload = 'metadata';
    audio.onloadedmetadata = () => done(audio.duration);
    audio.onerror = () => done(0);
    audio.src = url;
  });
}
