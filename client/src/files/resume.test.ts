// The journal of held files' uploads, against a fake host that keeps it like the real one: what is
// written as parts are confirmed, what a restart brings back, and what is never dropped.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useUserStore } from '@/foundation/user/store';
import { HostFile } from './hostFile';
import {
  JOURNAL_PARTS_EVERY_MS,
  type JournalOffer,
  keepJournal,
  restoreUnfinished,
  useResumeProblems,
} from './resume';
import { useFileTranscribeStore } from './store';
import { type FileRecord, FileStatus } from './types';

const journal = new Map<string, { token: string; state: JournalOffer['state'] }>();
const calls: string[] = [];

function fakeHost(offers: JournalOffer[] = []) {
  window.__LEXORA__ = {
    invoke: (async (
      cmd: string,
      args: { token?: string; upload_id?: string; state?: JournalOffer['state'] },
    ) => {
      calls.push(`${cmd} ${args?.upload_id ?? ''}`.trim());
      if (cmd === 'plugin:files|journal_put')
        journal.set(args.upload_id ?? '', { token: args.token ?? '', state: args.state as never });
      if (cmd === 'plugin:files|journal_drop') journal.delete(args.upload_id ?? '');
      if (cmd === 'plugin:files|journal_list') return offers;
      return undefined;
    }) as never,
    listen: () => () => {},
  };
}

const held = new HostFile({ token: 'tok', name: 'talk.m4a', size: 10, type: 'audio/mp4', lastModified: 1 });
const record = (over: Partial<FileRecord> = {}): FileRecord => ({
  id: 1,
  file: held,
  name: 'talk.m4a',
  create_time: 5,
  duration: 60,
  format: 'm4a',
  status: FileStatus.UPLOADING,
  progress: 0,
  chunk_size: 4,
  upload_key: 'key',
  upload_id: 'up1',
  uploadedParts: [],
  parent_id: 'p1',
  from: 'en',
  to: '',
  ...over,
});

beforeEach(() => {
  journal.clear();
  calls.length = 0;
  useUserStore.setState({ user: { uid: 7, token: 't' } as never });
});
afterEach(() => {
  useFileTranscribeStore.getState().destroyStore();
  useResumeProblems.setState({ problems: [] });
  delete window.__LEXORA__;
});

describe('the journal of uploads of held files', () => {
  it('follows the confirmed parts, ends with the upload, and outlives a sign-out', async () => {
    fakeHost();
    const stop = keepJournal();
    const store = useFileTranscribeStore.getState();
    store.addFileRecord(record());
    store.addFileRecord(record({ id: 2, upload_id: 'browser', file: new File(['x'], 'b.wav') }));
    store.addUploadedPart(1, { part_number: 2, etag: 'e2' });
    store.setUploadProgress(1, 40); // no new part: nothing written
    await vi.waitFor(() =>
      expect(journal.get('up1')?.state.uploadedParts).toEqual([{ part_number: 2, etag: 'e2' }]),
    );
    expect(journal.get('up1')).toMatchObject({
      token: 'tok',
      state: { uid: '7', upload_key: 'key', chunk_size: 4 },
    });
    expect(journal.has('browser')).toBe(false); // a browser file cannot come back after a restart
    expect(calls.filter((c) => c.startsWith('plugin:files|journal_put'))).toHaveLength(2);

    store.setFileState(1, { status: FileStatus.TRANSCRIBING });
    await vi.waitFor(() => expect(journal.has('up1')).toBe(false));

    store.addFileRecord(record({ id: 3, upload_id: 'up3' }));
    await vi.waitFor(() => expect(journal.has('up3')).toBe(true));
    useUserStore.getState().logout(); // empties the store, ends no upload
    await new Promise((r) => setTimeout(r, 0));
    expect(journal.has('up3')).toBe(true);
    stop();
  });

  it('writes parts confirmed in quick succession once, and never after the upload has left', async () => {
    vi.useFakeTimers();
    try {
      fakeHost();
      const stop = keepJournal();
      const store = useFileTranscribeStore.getState();
      const puts = () => calls.filter((c) => c.startsWith('plugin:files|journal_put')).length;
      store.addFileRecord(record());
      expect(puts()).toBe(1);
      for (const k of [1, 2, 3]) store.addUploadedPart(1, { part_number: k, etag: `e${k}` });
      expect(puts()).toBe(1);
      await vi.advanceTimersByTimeAsync(JOURNAL_PARTS_EVERY_MS);
      expect(puts()).toBe(2);
      expect(journal.get('up1')?.state.uploadedParts).toHaveLength(3);
      // A part, then the hand-over to the task before the next write is due: only the drop.
      store.addUploadedPart(1, { part_number: 4, etag: 'e4' });
      store.setFileState(1, { status: FileStatus.TRANSCRIBING });
      await vi.advanceTimersByTimeAsync(JOURNAL_PARTS_EVERY_MS);
      expect(puts()).toBe(2);
      expect(journal.has('up1')).toBe(false);
      stop();
    } finally {
      vi.useRealTimers();
    }
  });

  it("after a restart brings the user's uploads back paused at their confirmed parts, and names the ones that cannot continue", async () => {
    const state = {
      uid: '7',
      name: 'talk.m4a',
      format: 'm4a',
      duration: 60,
      create_time: 5,
      chunk_size: 4,
      upload_key: 'key',
      parent_id: 'p1',
      from: 'en',
      to: 'zh',
      uploadedParts: [{ part_number: 1, etag: 'e1' }],
    };
    fakeHost([
      {
        upload_id: 'up1',
        state,
        file: { token: 'fresh', name: 'talk.m4a', size: 10, type: '', lastModified: 1 },
        problem: null,
      },
      { upload_id: 'up2', state: { ...state, name: 'edited.m4a' }, file: null, problem: 'changed' },
      { upload_id: 'other', state: { ...state, uid: '8' }, file: null, problem: null },
    ]);
    await restoreUnfinished('7');
    const [r] = useFileTranscribeStore.getState().fileRecords;
    expect(useFileTranscribeStore.getState().fileRecords).toHaveLength(1);
    expect(r).toMatchObject({
      status: FileStatus.PAUSED,
      upload_id: 'up1',
      upload_key: 'key',
      uploadedParts: state.uploadedParts,
      to: 'zh',
      progress: (1 / 3) * 100,
    });
    expect(r.file instanceof HostFile && r.file.token).toBe('fresh');
    expect(useResumeProblems.getState().problems.map((p) => [p.upload_id, p.problem])).toEqual([
      ['up2', 'changed'],
    ]);
  });
});
