import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { beginUploads, durationOf } from './ImportDialog';
import { readDuration } from './importCheck';
import { useFileTranscribeStore } from './store';
import { type FileRecord, FileStatus } from './types';

vi.mock('./importCheck', async (original) => ({
  ...(await original<typeof import('./importCheck')>()),
  readDuration: vi.fn(),
}));

const record = (id: number): FileRecord => ({
  id,
  file: new File([new Uint8Array(8)], `f${id}.wav`),
  name: `f${id}.wav`,
  create_time: Date.now(),
  duration: 3,
  format: 'wav',
  status: FileStatus.UPLOADING,
  progress: 0,
  chunk_size: 4,
  upload_key: 'k',
  upload_id: `u${id}`,
  uploadedParts: [],
  parent_id: 'p',
  from: 'en',
  to: '',
});

describe('beginUploads', () => {
  let frames: FrameRequestCallback[];
  let started: ReturnType<typeof vi.fn<(id: number) => Promise<void>>>;
  beforeEach(() => {
    vi.useFakeTimers();
    frames = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    useFileTranscribeStore.getState().destroyStore();
    started = vi.fn(async (_id: number) => {});
    useFileTranscribeStore.setState({ startUpload: started });
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    useFileTranscribeStore.getState().destroyStore();
  });
  const ids = () => useFileTranscribeStore.getState().fileRecords.map((r) => r.id);

  it('adds and starts the uploads after the next frame, once', async () => {
    beginUploads([record(1), record(2)]);
    await vi.advanceTimersByTimeAsync(10);
    expect(ids()).toEqual([]);
    for (const f of frames) f(0);
    await vi.advanceTimersByTimeAsync(0);
    expect(ids()).toEqual([1, 2]);
    expect(started.mock.calls.map((c) => c[0])).toEqual([1, 2]);
    // The stand-in timer was cleared: nothing is added twice.
    await vi.advanceTimersByTimeAsync(500);
    expect(ids()).toEqual([1, 2]);
    expect(started).toHaveBeenCalledTimes(2);
  });

  it('starts them without a frame when the window draws none (hidden), and a late frame adds nothing', async () => {
    beginUploads([record(3)]);
    await vi.advanceTimersByTimeAsync(100);
    expect(ids()).toEqual([3]);
    for (const f of frames) f(0);
    await vi.advanceTimersByTimeAsync(10);
    expect(ids()).toEqual([3]);
    expect(started).toHaveBeenCalledTimes(1);
  });
});

it('reads the lengths of files one after another, each when the one before has ended', async () => {
  const pending: ((s: number) => void)[] = [];
  vi.mocked(readDuration).mockImplementation(() => new Promise((ok) => pending.push(ok)));
  const file = (n: string) => new File([new Uint8Array(4)], n);
  const a = durationOf(file('a.wav'));
  const b = durationOf(file('b.wav'));
  await Promise.resolve();
  await Promise.resolve();
  expect(pending).toHaveLength(1);
  pending[0](12);
  await expect(a).resolves.toBe(12);
  await vi.waitFor(() => expect(pending).toHaveLength(2));
  pending[1](0);
  await expect(b).resolves.toBe(0);
});
