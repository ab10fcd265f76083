import { describe, expect, it, vi } from 'vitest';
import { md5OfFile } from './digest';
import { generateFileMD5 } from './md5';
import { partCount, planParts } from './planner';

describe('part planner', () => {
  it.each([
    [
      'exact multiple',
      20,
      10,
      [
        [0, 10],
        [10, 20],
      ],
    ],
    [
      'one byte over',
      21,
      10,
      [
        [0, 10],
        [10, 20],
        [20, 21],
      ],
    ],
    ['smaller than one part', 3, 10, [[0, 3]]],
    ['empty file', 0, 10, []],
  ])('%s', (_name, size, chunk, ranges) => {
    expect(planParts(size, chunk).map((p) => [p.start, p.end])).toEqual(ranges);
    expect(planParts(size, chunk).map((p) => p.part_number)).toEqual(ranges.map((_, i) => i + 1));
  });

  it.each([0, -1, Number.NaN, 1.5])('refuses a part size of %s', (chunk) => {
    expect(() => partCount(10, chunk)).toThrow(/part size/);
  });
});

// Expected values from md5sum over the same bytes ((i * 7 + 3) mod 256).
describe('file MD5', () => {
  const bytes = (n: number) => Uint8Array.from({ length: n }, (_, i) => (i * 7 + 3) % 256);
  it.each([
    [0, 'd41d8cd98f00b204e9800998ecf8427e'],
    [1, '8666683506aacd900bbd5a74ac4edf68'],
    [2097152, 'b95570d6d28c581bee3384daa71c6557'],
    [2097153, '51087345bcc589052a0a3332ecc6cb8c'],
  ])('%i bytes', async (n, md5) => {
    const file = new File([bytes(n)], 'a.wav');
    expect(await md5OfFile(file)).toBe(md5);
    expect(await generateFileMD5(file)).toBe(md5);
  });

  it('reads 2 MiB slices, one at a time', async () => {
    const file = new File([bytes(2097153 * 2)], 'a.wav');
    const sizes: number[] = [];
    const spy = {
      name: file.name,
      size: file.size,
      slice: (a?: number, b?: number) => {
        const blob = file.slice(a, b);
        sizes.push(blob.size);
        return blob;
      },
    };
    await md5OfFile(spy);
    expect(sizes).toEqual([2097152, 2097152, 2]);
  });

  it('fails with the read error when a slice cannot be read', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const broken = {
      name: 'x',
      size: 10,
      slice: () => ({ arrayBuffer: () => Promise.reject(new Error('gone')) }) as unknown as Blob,
    };
    await expect(md5OfFile(broken)).rejects.toThrow('Failed to read file for MD5 calculation.');
  });
});
