// Splitting a file into upload parts.

export interface PartRange {
  part_number: number;
  start: number;
  end: number;
}

/** Number of parts of a file of `size` bytes in parts of `chunkSize` bytes (the last may be shorter). */
export function partCount(size: number, chunkSize: number): number {
  if (!Number.isSafeInteger(chunkSize) || chunkSize <= 0)
    throw new Error('The part size must be a positive number of bytes.');
  if (!Number.isSafeInteger(size) || size < 0) throw new Error('The file size is not valid.');
  return Math.ceil(size / chunkSize);
}

/** Byte range [start, end) of part `k` (from 1). */
export function partRange(k: number, size: number, chunkSize: number): PartRange {
  const start = (k - 1) * chunkSize;
  return { part_number: k, start, end: Math.min(k * chunkSize, size) };
}

/** All parts of a file, in order. */
export function planParts(size: number, chunkSize: number): PartRange[] {
  const n = partCount(size, chunkSize);
  return Array.from({ length: n }, (_, i) => partRange(i + 1, size, chunkSize));
}

/** Part numbers not yet confirmed, ascending. */
export function pendingParts(n: number, confirmed: Iterable<number>): number[] {
  const done = new Set(confirmed);
  const out: number[] = [];
  for (let k = 1; k <= n; k++) if (!done.has(k)) out.push(k);
  return out;
}
