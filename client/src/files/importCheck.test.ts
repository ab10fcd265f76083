import { describe, expect, it } from 'vitest';
import { checkFile, MAX_FILE_BYTES } from './importCheck';

const bytes = (...parts: (string | number[])[]) =>
  new Uint8Array(parts.flatMap((p) => (typeof p === 'string' ? [...p].map((c) => c.charCodeAt(0)) : p)));
const file = (name: string, content: Uint8Array<ArrayBuffer>) => new File([content], name);
const id3 = (after: number[]) => bytes('ID3', [4, 0, 0, 0, 0, 0, 2], [0, 0], after);

describe('import check', () => {
  it.each([
    ['a.wav', bytes('RIFF', [1, 2, 3, 4], 'WAVEfmt '), { ok: true, format: 'wav' }],
    ['A.FLAC', bytes('fLaC', [0, 0]), { ok: true, format: 'flac' }],
    ['a.amr', bytes('#!AMR\n', [1]), { ok: true, format: 'amr' }],
    ['a.m4a', bytes([0, 0, 0, 32], 'ftypM4A '), { ok: true, format: 'm4a' }],
    ['a.aac', bytes([0xff, 0xf1, 0x50]), { ok: true, format: 'aac' }],
    ['a.aac', bytes([0, 0, 0, 32], 'ftypM4A '), { ok: true, format: 'aac' }],
    ['a.mp3', bytes([0xff, 0xfb, 0x90, 0]), { ok: true, format: 'mp3' }],
    ['a.mp3', id3([0xff, 0xfb, 0x90, 0]), { ok: true, format: 'mp3' }],
    ['a.mp3', id3([0x41, 0x42]), { ok: false, error: 'unsupported' }],
    ['a.mp3', bytes('ID3 but then text, not frames'), { ok: false, error: 'unsupported' }],
    ['a.mp3', id3([]), { ok: false, error: 'unsupported' }],
    ['a.mp3', bytes('RIFF', [1, 2, 3, 4], 'WAVE'), { ok: false, error: 'unsupported' }],
    ['a.wav', bytes('hello, this is text'), { ok: false, error: 'unsupported' }],
    ['a.ogg', bytes('OggS', [0]), { ok: false, error: 'unsupported' }],
    ['noext', bytes('RIFF', [1, 2, 3, 4], 'WAVE'), { ok: false, error: 'unsupported' }],
    ['a.wav', new Uint8Array(0), { ok: false, error: 'empty' }],
  ])('%s %#', async (name, content, expected) => {
    expect(await checkFile(file(name, content))).toEqual(expected);
  });

  it('refuses a file over 500 MB before reading it', async () => {
    const huge = { name: 'a.wav', size: MAX_FILE_BYTES + 1, slice: () => new Blob() } as unknown as File;
    expect(await checkFile(huge)).toEqual({ ok: false, error: 'too_large' });
  });
});
