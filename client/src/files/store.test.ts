import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HostFile } from './hostFile';
import { useResumeProblems } from './resumeProblems';
import {
  defaultTransport,
  setUploadTransport,
  taskForm,
  type UploadTransport,
  uploadsInProgress,
  uploadTuning,
  useFileTranscribeStore,
} from './store';
import { type FileRecord, FileStatus, TranscribeStatus, type UploadedPart } from './types';

const CHUNK = 4;

/**
 * A transport whose part sends wait until the test lets them finish (or fail). A cancel reaches
 * the send a moment later, as through the host's bridge, and a send that finished first still
 * counts. The service side remembers a completion, refuses a second one and reports its state.
 */
function fakeTransport() {
  const sends: { k: number; signal: AbortSignal; settle: (ok: boolean) => void; done?: boolean }[] = [];
  const completes: UploadedPart[][] = [];
  const forms: FormData[] = [];
  const aborts: string[] = [];
  // What the service holds: the parts it received (by number) and whether it knows the upload.
  const service = {
    completed: false,
    loseCompletionReply: false,
    known: true,
    parts: new Map<number, string>(),
  };
  let failing = new Set<number>();
  let autoFinish = false;
  const t: UploadTransport = {
    partUrl: async ({ part_number }) => ({ url: `http://storage.example/part/${part_number}` }),
    sendPart: (url, bytes, signal) =>
      new Promise((resolve, reject) => {
        const k = Number(url.split('/').pop());
        const entry = {
          k,
          signal,
          settle: (ok: boolean) => {
            if (entry.done) return;
            entry.done = true;
            if (ok) {
              service.parts.set(k, `e${k}-${bytes.size}`);
              resolve({ etag: `e${k}-${bytes.size}` });
            } else reject(new Error('503'));
          },
          done: false,
        };
        signal.addEventListener('abort', () =>
          setTimeout(() => {
            if (entry.done) return;
            entry.done = true;
            reject(new Error('cancelled'));
          }, 0),
        );
        sends.push(entry);
        if (autoFinish) queueMicrotask(() => entry.settle(!failing.has(k)));
      }),
    complete: async ({ parts }) => {
      if (service.completed) throw { code: 1009, msg: 'the upload is already complete' };
      completes.push(parts);
      service.completed = true;
      if (service.loseCompletionReply) throw new Error('connection reset');
      return { url: 'http://api.example/files/u/a.wav' };
    },
    status: async () => {
      if (!service.known) throw { code: 1004, message: 'no such upload' };
      const parts = [...service.parts].map(([part_number, etag]) => ({ part_number, etag }));
      return service.completed
        ? { completed: true, url: 'http://api.example/files/u/a.wav', parts }
        : { completed: false, parts };
    },
    abort: async ({ upload_id }) => {
      aborts.push(upload_id);
      return { aborted: true };
    },
    submit: async (form) => {
      forms.push(form);
      return { jobNumber: '77' };
    },
    md5: async () => 'd41d8cd98f00b204e9800998ecf8427e',
  };
  return {
    t,
    sends,
    completes,
    forms,
    aborts,
    service,
    auto(fail: number[] = []) {
      autoFinish = true;
      failing = new Set(fail);
      // A cancelled transfer is cut off: only its late cancel arrives.
      for (const s of sends) if (!s.done && !s.signal.aborted) s.settle(!failing.has(s.k));
    },
    finish(k: number, ok = true) {
      const i = sends.findIndex((s) => s.k === k && !s.done && !s.signal.aborted);
      sends[i].settle(ok);
    },
  };
}

const tick = () => new Promise((r) => setTimeout(r, 0));
async function settle() {
  for (let i = 0; i < 20; i++) await tick();
}

function addRecord(size: number, extra: Partial<FileRecord> = {}): number {
  const id = Math.floor(Math.random() * 1e9);
  useFileTranscribeStore.getState().addFileRecord({
    id,
    file: new File([new Uint8Array(size)], 'talk.wav'),
    name: 'talk.wav',
    create_time: Date.now(),
    duration: 3,
    format: 'wav',
    status: FileStatus.UPLOADING,
    progress: 0,
    chunk_size: CHUNK,
    upload_key: 'media/k',
    upload_id: 'u1',
    uploadedParts: [],
    parent_id: 'file_1',
    from: 'en',
    to: '',
    ...extra,
  });
  return id;
}

const rec = (id: number) =>
  useFileTranscribeStore.getState().fileRecords.find((r) => r.id === id) as FileRecord;
const sentNumbers = (f: ReturnType<typeof fakeTransport>) => f.sends.map((s) => s.k).sort((a, b) => a - b);

let f: ReturnType<typeof fakeTransport>;
beforeEach(() => {
  f = fakeTransport();
  setUploadTransport(f.t);
  uploadTuning.retryDelaysMs = [0, 0];
  uploadTuning.stallMs = 0;
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  useFileTranscribeStore.getState().destroyStore();
  setUploadTransport(defaultTransport);
});

describe('upload', () => {
  it('sends every part once with three workers, completes with sorted parts and submits the task', async () => {
    const id = addRecord(5 * CHUNK + 1);
    const done = useFileTranscribeStore.getState().startUpload(id);
    await settle();
    expect(sentNumbers(f)).toEqual([1, 2, 3]);
    f.finish(3);
    await settle();
    expect(sentNumbers(f)).toEqual([1, 2, 3, 4]);
    f.auto();
    await done;
    await settle();
    expect(sentNumbers(f)).toEqual([1, 2, 3, 4, 5, 6]);
    expect(f.completes).toHaveLength(1);
    expect(f.completes[0].map((p) => p.part_number)).toEqual([1, 2, 3, 4, 5, 6]);
    expect(f.completes[0].at(-1)?.etag).toBe('e6-1');
    const r = rec(id);
    expect(r.status).toBe(FileStatus.TRANSCRIBING);
    expect(r.task_id).toBe('77');
    expect(r.url).toBe('http://api.example/files/u/a.wav');
    expect(r.progress).toBe(100);
    expect(Object.fromEntries(f.forms[0].entries())).toEqual({
      url: 'http://api.example/files/u/a.wav',
      from: 'en',
      file_md5: 'd41d8cd98f00b204e9800998ecf8427e',
      file_name: 'talk.wav',
      file_size: String(5 * CHUNK + 1),
      parent_id: 'file_1',
    });
  });

  it('pause cancels the parts in flight, starts none and does not complete; continue sends the rest once', async () => {
    const id = addRecord(5 * CHUNK);
    const s = useFileTranscribeStore.getState();
    void s.startUpload(id);
    await settle();
    f.finish(1);
    await settle();
    expect(sentNumbers(f)).toEqual([1, 2, 3, 4]);
    s.pauseUpload(id);
    await settle();
    expect(f.sends.filter((x) => x.k > 1).every((x) => x.signal.aborted)).toBe(true);
    expect(sentNumbers(f)).toEqual([1, 2, 3, 4]);
    expect(rec(id).status).toBe(FileStatus.PAUSED);
    expect(rec(id).uploadedParts.map((p) => p.part_number)).toEqual([1]);
    expect(f.completes).toHaveLength(0);

    f.sends.length = 0;
    f.auto();
    await s.continueUpload(id);
    await settle();
    expect(sentNumbers(f)).toEqual([2, 3, 4, 5]);
    expect(f.completes).toHaveLength(1);
    expect(rec(id).status).toBe(FileStatus.TRANSCRIBING);
  });

  it('a continue while cancelled parts are still in flight joins that run: no part twice, one completion', async () => {
    // A storage host that finishes the parts despite the cancel.
    const deaf = {
      ...f.t,
      sendPart: (url: string, b: Blob) => f.t.sendPart(url, b, new AbortController().signal),
    };
    setUploadTransport(deaf);
    const id = addRecord(4 * CHUNK);
    const s = useFileTranscribeStore.getState();
    void s.startUpload(id);
    await settle();
    s.pauseUpload(id);
    const again = s.continueUpload(id);
    await settle();
    f.auto();
    await again;
    await settle();
    expect(sentNumbers(f)).toEqual([1, 2, 3, 4]);
    expect(f.completes).toHaveLength(1);
    expect(f.forms).toHaveLength(1);
  });

  it.each([
    ['parts 1 and 3 confirmed sends only part 2', [1, 3], [2]],
    ['all parts confirmed sends nothing', [1, 2, 3], []],
  ])('continue with %s, then completes', async (_name, confirmed, expected) => {
    const id = addRecord(3 * CHUNK, {
      status: FileStatus.PAUSED,
      uploadedParts: confirmed.map((k) => ({ part_number: k, etag: `e${k}` })),
    });
    f.auto();
    await useFileTranscribeStore.getState().continueUpload(id);
    await settle();
    expect(sentNumbers(f)).toEqual(expected);
    expect(f.completes[0].map((p) => p.part_number)).toEqual([1, 2, 3]);
    expect(rec(id).task_id).toBe('77');
  });

  it('pause then continue before the cancels arrive: the cancelled workers go on, every part once', async () => {
    const id = addRecord(6 * CHUNK);
    const s = useFileTranscribeStore.getState();
    void s.startUpload(id);
    await settle();
    expect(sentNumbers(f)).toEqual([1, 2, 3]);
    // A double click on the chip: the cancels are still on their way when the continue runs.
    s.pauseUpload(id);
    const again = s.continueUpload(id);
    f.auto();
    await again;
    await settle();
    const confirmed = rec(id).uploadedParts.map((p) => p.part_number);
    expect(confirmed.sort()).toEqual([1, 2, 3, 4, 5, 6]);
    expect(f.completes).toHaveLength(1);
    expect(rec(id).status).toBe(FileStatus.TRANSCRIBING);
    expect(rec(id).task_id).toBe('77');
  });

  it.each([
    ['the completion reply was lost', true, false],
    ['the checksum failed after the completion', false, true],
  ])('Retry after %s goes on from the service state without completing twice', async (_n, lose, badMd5) => {
    f.service.loseCompletionReply = lose;
    let md5Fails = badMd5;
    setUploadTransport({
      ...f.t,
      md5: async (file) => {
        if (md5Fails) throw new Error('Failed to read file for MD5 calculation.');
        return f.t.md5(file);
      },
    });
    const id = addRecord(2 * CHUNK);
    const s = useFileTranscribeStore.getState();
    f.auto();
    await s.startUpload(id);
    await settle();
    expect(rec(id).status).toBe(FileStatus.FAILED);
    f.service.loseCompletionReply = false;
    md5Fails = false;
    await s.continueUpload(id);
    await settle();
    expect(f.completes).toHaveLength(1);
    expect(rec(id)).toMatchObject({
      status: FileStatus.TRANSCRIBING,
      task_id: '77',
      url: 'http://api.example/files/u/a.wav',
    });
    expect(f.forms[0].get('url')).toBe('http://api.example/files/u/a.wav');
  });

  it('a part that moves no byte for the stall time fails its attempt and is sent again', async () => {
    vi.useFakeTimers();
    try {
      uploadTuning.stallMs = 30000;
      const attempts: { progress?: (n: number) => void; signal: AbortSignal }[] = [];
      setUploadTransport({
        ...f.t,
        sendPart: (_url, _b, signal, progress) => {
          attempts.push({ signal, progress });
          // The first attempt trickles for a while, then hangs; the second answers.
          if (attempts.length === 1) return new Promise(() => {});
          return Promise.resolve({ etag: 'ok' });
        },
      });
      const id = addRecord(CHUNK);
      const done = useFileTranscribeStore.getState().startUpload(id);
      await vi.advanceTimersByTimeAsync(20000);
      attempts[0].progress?.(1);
      await vi.advanceTimersByTimeAsync(20000);
      // Progress 20 s ago keeps the attempt alive.
      expect(attempts).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(11000);
      expect(attempts[0].signal.aborted).toBe(true);
      await vi.advanceTimersByTimeAsync(1000);
      expect(attempts).toHaveLength(2);
      await done;
      expect(rec(id).uploadedParts).toEqual([{ part_number: 1, etag: 'ok' }]);
    } finally {
      uploadTuning.stallMs = 0;
      vi.useRealTimers();
    }
  });

  it('a failing part is retried, then fails the upload; the others stop and Retry continues from the confirmed parts', async () => {
    const id = addRecord(8 * CHUNK);
    const s = useFileTranscribeStore.getState();
    void s.startUpload(id);
    await settle();
    for (let attempt = 0; attempt < 3; attempt++) {
      f.finish(2, false);
      await settle();
    }
    expect(f.sends.filter((x) => x.k === 2)).toHaveLength(3);
    expect(rec(id)).toMatchObject({ status: FileStatus.FAILED, error: 'Part 2 failed to upload. 503' });
    f.finish(1);
    f.finish(3);
    await settle();
    // Parts in flight are still recorded; no new part is taken.
    expect([...new Set(sentNumbers(f))]).toEqual([1, 2, 3]);
    expect(
      rec(id)
        .uploadedParts.map((p) => p.part_number)
        .sort(),
    ).toEqual([1, 3]);
    expect(rec(id).status).toBe(FileStatus.FAILED);
    expect(f.completes).toHaveLength(0);

    f.sends.length = 0;
    f.auto();
    await s.continueUpload(id);
    await settle();
    expect(sentNumbers(f)).toEqual([2, 4, 5, 6, 7, 8]);
    expect(f.completes).toHaveLength(1);
    expect(rec(id).status).toBe(FileStatus.TRANSCRIBING);
  });

  it('a part that fails once is retried and the upload goes on', async () => {
    const id = addRecord(2 * CHUNK);
    let first = true;
    setUploadTransport({
      ...f.t,
      sendPart: async (url) => {
        if (url.endsWith('/2') && first) {
          first = false;
          throw new Error('reset');
        }
        return { etag: 'x' };
      },
    });
    await useFileTranscribeStore.getState().startUpload(id);
    await settle();
    expect(rec(id).status).toBe(FileStatus.TRANSCRIBING);
  });

  it('a missing part size or upload id fails the entry with a clear message', async () => {
    const a = addRecord(8, { chunk_size: 0 });
    const b = addRecord(8, { upload_id: '' });
    const s = useFileTranscribeStore.getState();
    await s.startUpload(a);
    await s.startUpload(b);
    await settle();
    expect(rec(a)).toMatchObject({ status: FileStatus.FAILED, error: expect.stringMatching(/part size/) });
    expect(rec(b)).toMatchObject({ status: FileStatus.FAILED });
    expect(f.sends).toHaveLength(0);
    await expect(s.startUpload(12345)).rejects.toThrow();
  });

  it('a failed task submission shows "Transcribe failed"; its retry submits again without re-uploading', async () => {
    let refuse = true;
    setUploadTransport({
      ...f.t,
      submit: (form) => (refuse ? Promise.reject({ code: 500, msg: 'busy' }) : f.t.submit(form)),
    });
    const id = addRecord(CHUNK, {
      uploadedParts: [{ part_number: 1, etag: 'e' }],
      status: FileStatus.PAUSED,
    });
    const s = useFileTranscribeStore.getState();
    await s.continueUpload(id);
    expect(rec(id)).toMatchObject({
      status: FileStatus.TRANSCRIBING,
      transcribeStatus: TranscribeStatus.TRANSCRIBE_FAIL,
    });
    refuse = false;
    await s.retryTask(id);
    expect(rec(id).transcribeStatus).toBeUndefined();
    expect(rec(id).task_id).toBe('77');
    expect(f.forms).toHaveLength(1);
    expect(f.completes).toHaveLength(1);
    expect(f.sends).toHaveLength(0);
  });

  it('cancel stops the parts in flight, removes the entry and abandons the service upload', async () => {
    const id = addRecord(6 * CHUNK);
    const s = useFileTranscribeStore.getState();
    const run = s.startUpload(id);
    await settle();
    expect(uploadsInProgress(useFileTranscribeStore.getState())).toBe(true);
    expect(await s.cancelUpload(id)).toBe('discarded');
    await run;
    await settle();
    expect(f.sends.every((x) => x.signal.aborted)).toBe(true);
    expect(sentNumbers(f)).toEqual([1, 2, 3]);
    expect(f.aborts).toEqual(['u1']);
    expect(useFileTranscribeStore.getState().fileRecords).toEqual([]);
    expect(uploadsInProgress(useFileTranscribeStore.getState())).toBe(false);
    expect(f.completes).toHaveLength(0);

    // The service could not be told: the caller hears that the parts were not discarded.
    setUploadTransport({ ...f.t, abort: () => Promise.reject(new Error('offline')) });
    const other = addRecord(CHUNK, { status: FileStatus.PAUSED });
    expect(await s.cancelUpload(other)).toBe('not-discarded');
    expect(useFileTranscribeStore.getState().fileRecords).toEqual([]);
  });

  it.each([
    [FileStatus.UPLOADING, {}, true],
    [FileStatus.PAUSED, {}, true],
    [FileStatus.FAILED, {}, true],
    [FileStatus.TRANSCRIBING, {}, true],
    [FileStatus.TRANSCRIBING, { task_id: 9 }, false],
    [FileStatus.COMPLETED, { task_id: 9 }, false],
  ])('a file %s %o is still in progress: %s', (status, extra, expected) => {
    addRecord(CHUNK, { status, ...extra });
    expect(uploadsInProgress(useFileTranscribeStore.getState())).toBe(expected);
  });

  it('sign-out cancels the parts in flight and empties the store', async () => {
    const id = addRecord(6 * CHUNK);
    void useFileTranscribeStore.getState().startUpload(id);
    await settle();
    useFileTranscribeStore.getState().destroyStore();
    await settle();
    expect(f.sends.every((x) => x.signal.aborted)).toBe(true);
    expect(sentNumbers(f)).toEqual([1, 2, 3]);
    expect(useFileTranscribeStore.getState().fileRecords).toEqual([]);
  });
});

describe('an upload restored after a restart', () => {
  const parts = (...ks: number[]) => ks.map((k) => ({ part_number: k, etag: `e${k}-${CHUNK}` }));
  const restored = (journal: UploadedPart[], extra: Partial<FileRecord> = {}) =>
    addRecord(5 * CHUNK, { status: FileStatus.PAUSED, restored: true, uploadedParts: journal, ...extra });
  afterEach(() => useResumeProblems.setState({ problems: [] }));

  it.each([
    ['the journal missed a part the service confirmed', [1], [1, 2], [3, 4, 5]],
    ['the service lacks a part the journal lists', [1, 2, 3], [1, 3], [2, 4, 5]],
    ['the service holds none', [1, 2], [], [1, 2, 3, 4, 5]],
  ])('%s: Continue sends exactly the parts the service lacks', async (_name, journal, held, expected) => {
    for (const p of parts(...held)) f.service.parts.set(p.part_number, p.etag);
    const id = restored(parts(...journal));
    f.auto();
    await useFileTranscribeStore.getState().continueUpload(id);
    await settle();
    expect(sentNumbers(f)).toEqual(expected);
    expect(f.completes).toHaveLength(1);
    expect(f.completes[0]).toEqual(parts(1, 2, 3, 4, 5));
    expect(rec(id).status).toBe(FileStatus.TRANSCRIBING);
    expect(rec(id).restored).toBe(false);
  });

  it('an upload the service already assembled is handed to the task without sending or completing again', async () => {
    for (const p of parts(1, 2, 3, 4, 5)) f.service.parts.set(p.part_number, p.etag);
    f.service.completed = true;
    const id = restored(parts(1, 2));
    await useFileTranscribeStore.getState().continueUpload(id);
    await settle();
    expect(f.sends).toHaveLength(0);
    expect(f.completes).toHaveLength(0);
    expect(rec(id)).toMatchObject({ task_id: '77', url: 'http://api.example/files/u/a.wav' });
  });

  it('an upload the service no longer knows leaves the list for a notice that can start again with the same file', async () => {
    f.service.known = false;
    const file = new HostFile({
      token: 'tok',
      name: 'talk.wav',
      size: 5 * CHUNK,
      type: 'audio/wav',
      lastModified: 9,
    });
    const id = restored(parts(1), { file, upload_id: 'gone' });
    await useFileTranscribeStore.getState().continueUpload(id);
    await settle();
    expect(f.sends).toHaveLength(0);
    expect(useFileTranscribeStore.getState().fileRecords.some((r) => r.id === id)).toBe(false);
    expect(useResumeProblems.getState().problems).toMatchObject([
      {
        upload_id: 'gone',
        problem: 'unknown',
        state: { name: 'talk.wav' },
        file: { token: 'tok', size: 5 * CHUNK },
      },
    ]);
  });

  it('when the service cannot be asked the entry fails and sends nothing; the next Continue asks again', async () => {
    f.service.parts.set(1, `e1-${CHUNK}`);
    let down = true;
    setUploadTransport({
      ...f.t,
      status: (body) => (down ? Promise.reject(new Error('connection refused')) : f.t.status(body)),
    });
    const id = restored(parts(1, 2));
    await useFileTranscribeStore.getState().continueUpload(id);
    await settle();
    expect(f.sends).toHaveLength(0);
    expect(rec(id)).toMatchObject({ status: FileStatus.FAILED, restored: true });
    expect(rec(id).error).toContain('connection refused');

    down = false;
    f.auto();
    await useFileTranscribeStore.getState().continueUpload(id);
    await settle();
    expect(sentNumbers(f)).toEqual([2, 3, 4, 5]);
    expect(rec(id).status).toBe(FileStatus.TRANSCRIBING);
  });
});

describe('task form', () => {
  it.each([
    ['to left out when empty', { to: '' }, false],
    ['to sent when set', { to: 'fr' }, true],
  ])('%s', (_name, extra, hasTo) => {
    const form = taskForm({
      url: 'u',
      from: 'en',
      file_md5: 'm',
      file_name: 'n',
      file_size: 12,
      parent_id: 'p',
      ...extra,
    });
    expect(form.has('to')).toBe(hasTo);
    expect(form.get('from')).toBe('en');
    expect(form.get('file_size')).toBe('12');
  });

  it('leaves out fields without a value', () => {
    expect([...taskForm({ from: 'en', url: undefined }).keys()]).toEqual(['from']);
  });
});

describe('settings', () => {
  it('persists only from, to and needTranslations', () => {
    const s = useFileTranscribeStore.getState();
    s.setSettingState({ from: 'fr', needTranslations: true });
    s.changeOpen(true);
    const stored = JSON.parse(localStorage.getItem('file-transcribe-setting') ?? '{}');
    expect(stored.state).toEqual({ from: 'fr', to: 'zh', needTranslations: true });
  });
});
