// File transcription: the files being uploaded and transcribed, and the import settings.
//
// One upload run per file: three workers share the run's queue of missing parts, so each part is
// taken by exactly one worker. A continue while the run's parts are still in flight joins that run
// instead of starting a second one, and the completion is guarded so it happens once.
import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';
import { abortUpload, completeUpload, getUploadUrl, submitTask, uploadStatus } from '@/foundation/api';
import { isHost } from '@/foundation/host';
import { log } from '@/foundation/log';
import type { BusyWork } from '@/foundation/stores/busyWork';
import { registerInterruption, registerStoreReset, useUserStore } from '@/foundation/user/store';
import { t } from '@/i18n';
import { HostFile, type ImportFile } from './hostFile';
import { fileDigest, type PartBytes, sendPartBytes } from './partTransport';
import { partCount, partRange, pendingParts } from './planner';
import { addResumeProblem } from './resumeProblems';
import { type FileLike, type FileRecord, FileStatus, TranscribeStatus, type UploadedPart } from './types';

export const SETTINGS_STORAGE_KEY = 'file-transcribe-setting';
export const WORKERS = 3;
export const KEY_MISSING = 'Upload key or upload ID is missing';
export const NOT_ALL_PARTS = 'Not all parts were uploaded. The process will resume later.';

/**
 * Pauses between attempts of one part: a part is tried up to four times. `stallMs`: an attempt that
 * moves no byte for this long fails (0: never). The host's bridge already aborts stalled transfers
 * (below 1 KiB/s for 30 s) and reports no progress, so the page bounds them only elsewhere.
 */
export const uploadTuning = { retryDelaysMs: [1000, 3000, 9000], stallMs: isHost() ? 0 : 30000 };

/** Where the service's upload stands. */
export interface UploadState {
  completed: boolean;
  url?: string;
  parts?: UploadedPart[];
}

/** The service calls of an upload (replaced in tests). */
export interface UploadTransport {
  partUrl(body: { key: string; upload_id: string; part_number: number }): Promise<{ url: string }>;
  sendPart(
    url: string,
    bytes: PartBytes,
    signal: AbortSignal,
    onProgress?: (loaded: number) => void,
  ): Promise<{ etag: string }>;
  complete(body: { key: string; upload_id: string; parts: UploadedPart[] }): Promise<Record<string, unknown>>;
  status(body: { key: string; upload_id: string }): Promise<UploadState>;
  /** Abandons the service's upload: the parts sent so far are deleted. */
  abort(body: { key: string; upload_id: string }): Promise<unknown>;
  submit(form: FormData): Promise<{ jobNumber: string | number }>;
  md5(file: FileLike): Promise<string>;
}

export const defaultTransport: UploadTransport = {
  partUrl: (body) => getUploadUrl<{ url: string }>(body),
  sendPart: (url, bytes, signal, onProgress) => sendPartBytes(url, bytes, signal, onProgress),
  complete: (body) => completeUpload<Record<string, unknown>>(body),
  status: (body) => uploadStatus<UploadState>(body),
  abort: (body) => abortUpload(body),
  submit: (form) => submitTask<{ jobNumber: string | number }>(form),
  md5: fileDigest,
};

let transport = defaultTransport;
export function setUploadTransport(t: UploadTransport): void {
  transport = t;
}

export interface FileTranscribeSettings {
  from: string;
  to: string;
  needTranslations: boolean;
}

interface Fields extends FileTranscribeSettings {
  fileRecords: FileRecord[];
  dialogOpen: boolean;
  /** Files dropped on the window, handed to the import dialog. */
  droppedFiles: ImportFile[];
}

export interface StartTaskArgs {
  id: number;
  file_name: string;
  file_md5: string;
  file_size: number;
  parent_id: string;
}

interface FileTranscribeState extends Fields {
  addFileRecord: (record: FileRecord) => void;
  startUpload: (id: number) => Promise<void>;
  pauseUpload: (id: number) => void;
  continueUpload: (id: number) => Promise<void>;
  startTask: (args: StartTaskArgs) => Promise<void>;
  /** Submits the task again after its submission failed (the file is already uploaded). */
  retryTask: (id: number) => Promise<void>;
  /**
   * Stops the upload, removes the entry and abandons the service's upload. Resolves with whether
   * the service confirmed that it deleted the parts sent so far.
   */
  cancelUpload: (id: number) => Promise<'discarded' | 'not-discarded'>;
  setFileState: (id: number, partial: Partial<FileRecord>) => void;
  setUploadProgress: (id: number, percent: number) => void;
  addUploadedPart: (id: number, part: UploadedPart) => void;
  setUploadInfo: (id: number, info: { upload_id: string; task_id?: string | number }) => void;
  deleteFileRecord: (id: number) => void;
  setSettingState: (partial: Partial<FileTranscribeSettings & { droppedFiles: ImportFile[] }>) => void;
  changeOpen: (open: boolean) => void;
  destroyStore: () => void;
}

const initial = (): Fields => ({
  fileRecords: [],
  dialogOpen: false,
  droppedFiles: [],
  from: 'en',
  to: 'zh',
  needTranslations: false,
});

// ---------------------------------------------------------------------------------------------
// Upload runs (outside the store: they hold abort controllers, not state to render)

interface Run {
  queue: number[];
  n: number;
  workers: number;
  inFlight: Map<number, AbortController>;
  done: Promise<void>;
  resolve: () => void;
}

const runs = new Map<number, Run>();
const completing = new Set<number>();

const find = (id: number) => useFileTranscribeStore.getState().fileRecords.find((r) => r.id === id);
const errorText = (e: unknown) =>
  e instanceof Error ? e.message : typeof e === 'object' && e && 'msg' in e ? String(e.msg) : String(e);

class Paused extends Error {}
class Stalled extends Error {
  constructor(ms: number) {
    super(`no progress for ${Math.round(ms / 1000)} s`);
  }
}

/**
 * Sends one attempt of a part. It is cancelled with the part (a pause) and fails on its own when
 * no byte moves for `uploadTuning.stallMs` (a stalled connection would otherwise hold the part,
 * and its worker, for ever).
 */
function sendAttempt(url: string, bytes: PartBytes, partSignal: AbortSignal): Promise<{ etag: string }> {
  const attempt = new AbortController();
  const stallMs = uploadTuning.stallMs;
  const onPartAbort = () => attempt.abort();
  partSignal.addEventListener('abort', onPartAbort);
  let timer: ReturnType<typeof setTimeout> | undefined;
  let rejectStall: (e: Error) => void = () => {};
  const stalled = new Promise<never>((_, reject) => {
    rejectStall = reject;
  });
  const arm = () => {
    if (!stallMs) return;
    clearTimeout(timer);
    timer = setTimeout(() => {
      attempt.abort();
      rejectStall(new Stalled(stallMs));
    }, stallMs);
  };
  arm();
  const sending = transport.sendPart(url, bytes, attempt.signal, arm);
  return Promise.race([sending, stalled]).finally(() => {
    clearTimeout(timer);
    partSignal.removeEventListener('abort', onPartAbort);
    // The losing side of the race must not surface as an unhandled rejection.
    sending.catch(() => {});
  });
}

function sleep(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    const t = setTimeout(resolve, ms);
    signal.addEventListener('abort', () => {
      clearTimeout(t);
      reject(new Paused());
    });
  });
}

function requeue(run: Run, k: number) {
  run.queue.push(k);
  run.queue.sort((a, b) => a - b);
}

/** Sends part k with retries: whether it was sent, cancelled (a pause) or failed the upload. */
async function sendOnePart(id: number, run: Run, k: number): Promise<'sent' | 'cancelled' | 'failed'> {
  const store = useFileTranscribeStore.getState();
  const controller = new AbortController();
  run.inFlight.set(k, controller);
  try {
    for (let attempt = 0; ; attempt++) {
      const r = find(id);
      if (!r || r.status !== FileStatus.UPLOADING) throw new Paused();
      if (!r.upload_key || !r.upload_id) throw new Error(KEY_MISSING);
      try {
        const { start, end } = partRange(k, r.file.size, r.chunk_size);
        const { url } = await transport.partUrl({
          key: r.upload_key,
          upload_id: r.upload_id,
          part_number: k,
        });
        if (controller.signal.aborted) throw new Paused();
        const reply = await sendAttempt(url, r.file.slice(start, end), controller.signal);
        if (!reply?.etag) throw new Error('the server returned no etag');
        store.addUploadedPart(id, { part_number: k, etag: reply.etag });
        const now = find(id);
        if (now) store.setUploadProgress(id, (now.uploadedParts.length / run.n) * 100);
        return 'sent';
      } catch (error) {
        if (controller.signal.aborted || error instanceof Paused) throw new Paused();
        const delay = uploadTuning.retryDelaysMs[attempt];
        if (delay === undefined) throw error;
        log.warn(`Part ${k} of file ${id} failed (attempt ${attempt + 1}), retrying:`, errorText(error));
        await sleep(delay, controller.signal);
      }
    }
  } catch (error) {
    if (error instanceof Paused) {
      requeue(run, k);
      return 'cancelled';
    }
    const message = `Part ${k} failed to upload.`;
    log.error(message, errorText(error));
    const r = find(id);
    // The cause goes with the entry (its chip's tooltip) as well as to the log.
    if (r && r.status === FileStatus.UPLOADING)
      store.setFileState(id, { status: FileStatus.FAILED, error: `${message} ${errorText(error)}` });
    requeue(run, k);
    return 'failed';
  } finally {
    run.inFlight.delete(k);
  }
}

async function worker(id: number, run: Run): Promise<void> {
  run.workers++;
  try {
    for (;;) {
      const r = find(id);
      if (!r || r.status !== FileStatus.UPLOADING) break;
      const k = run.queue.shift();
      if (k === undefined) break;
      // A cancelled part comes back late (the host notices a cancel within a second or so); if the
      // upload was continued meanwhile, this worker goes on with the queue. Counted as running, it
      // is one the continue did not start, so stopping here would leave parts nobody sends.
      if ((await sendOnePart(id, run, k)) === 'failed') break;
    }
  } finally {
    run.workers--;
    if (run.workers === 0) void finishRun(id, run);
  }
}

function spawnWorkers(id: number, run: Run) {
  const want = Math.min(WORKERS, run.queue.length) - run.workers;
  for (let i = 0; i < want; i++) void worker(id, run);
}

async function finishRun(id: number, run: Run): Promise<void> {
  // A continue may have refilled the workers between the last exit and here.
  if (run.workers > 0) return;
  runs.delete(id);
  try {
    const r = find(id);
    if (!r) return;
    if (r.status === FileStatus.PAUSED) {
      log.log(`File ${id} is paused and not completed.`);
      return;
    }
    if (r.status !== FileStatus.UPLOADING) return;
    if (new Set(r.uploadedParts.map((p) => p.part_number)).size >= run.n) await completeAndSubmit(id);
    else log.log(NOT_ALL_PARTS);
  } catch (error) {
    log.error(`Upload of file ${id} failed:`, errorText(error));
    failIfPresent(id, errorText(error));
  } finally {
    run.resolve();
  }
}

/** The service's reply for an upload it does not know (never opened, expired or abandoned). */
const NOT_FOUND_CODE = 1004;
const isUnknownUpload = (error: unknown) =>
  typeof error === 'object' && error !== null && (error as { code?: unknown }).code === NOT_FOUND_CODE;

/**
 * A restored upload continues from the parts the service holds, not from the journal's list: a
 * part confirmed after the journal was last written is not sent again, and a part the journal
 * lists but the service lost is. Returns false when the service no longer knows the upload: the
 * entry then leaves the list for a notice that offers to start again.
 */
async function recheckRestored(id: number, r: FileRecord, n: number): Promise<boolean> {
  let state: UploadState;
  try {
    state = await transport.status({ key: r.upload_key, upload_id: r.upload_id });
  } catch (error) {
    if (!isUnknownUpload(error)) throw error;
    const gone = find(id);
    if (!gone) return false;
    useFileTranscribeStore.getState().deleteFileRecord(id);
    addResumeProblem({
      upload_id: gone.upload_id,
      state: {
        uid: String(useUserStore.getState().user?.uid ?? ''),
        name: gone.name,
        format: gone.format,
        duration: gone.duration,
        create_time: gone.create_time,
        chunk_size: gone.chunk_size,
        upload_key: gone.upload_key,
        parent_id: gone.parent_id,
        from: gone.from,
        to: gone.to,
        uploadedParts: [],
      },
      // The file itself is unchanged: starting again needs no new choice.
      file:
        gone.file instanceof HostFile
          ? {
              token: gone.file.token,
              name: gone.file.name,
              size: gone.file.size,
              type: gone.file.type,
              lastModified: gone.file.lastModified,
            }
          : null,
      problem: 'unknown',
    });
    return false;
  }
  if (!find(id)) return false;
  const held = new Map<number, UploadedPart>();
  for (const p of state?.parts ?? []) {
    const k = Number(p?.part_number);
    if (Number.isInteger(k) && k >= 1 && k <= n && typeof p.etag === 'string' && p.etag) held.set(k, p);
  }
  const uploadedParts = [...held.values()].sort((a, b) => a.part_number - b.part_number);
  useFileTranscribeStore.getState().setFileState(id, {
    restored: false,
    uploadedParts,
    progress: (uploadedParts.length / n) * 100,
    ...(state?.completed && state.url ? { url: state.url, completionSent: true } : {}),
  });
  return true;
}

function failIfPresent(id: number, error: string) {
  if (find(id)) useFileTranscribeStore.getState().setFileState(id, { status: FileStatus.FAILED, error });
}

async function completeAndSubmit(id: number): Promise<void> {
  if (completing.has(id)) return;
  completing.add(id);
  try {
    const r = find(id);
    if (!r) return;
    if (!r.upload_key || !r.upload_id) throw new Error(KEY_MISSING);
    const body = { key: r.upload_key, upload_id: r.upload_id };
    // A completion sent before may have reached the service although its reply was lost (or the
    // checksum failed after it): completing again would be refused, so ask where the upload stands.
    let done = r.url ? { url: r.url } : null;
    if (!done && r.completionSent) {
      const state = await transport.status(body);
      if (state?.completed && state.url) done = { url: state.url };
    }
    if (!done) {
      const parts = [...r.uploadedParts].sort((a, b) => a.part_number - b.part_number);
      useFileTranscribeStore.getState().setFileState(id, { completionSent: true });
      const reply = await transport.complete({ ...body, parts });
      if (!find(id)) return;
      useFileTranscribeStore.getState().setFileState(id, (reply ?? {}) as Partial<FileRecord>);
    } else {
      useFileTranscribeStore.getState().setFileState(id, done);
    }
    await submitWithDigest(id);
  } finally {
    completing.delete(id);
  }
}

async function submitWithDigest(id: number): Promise<void> {
  const r = find(id);
  if (!r) return;
  const md5 = await transport.md5(r.file);
  if (!find(id)) return;
  await useFileTranscribeStore.getState().startTask({
    id,
    file_name: r.file.name,
    file_md5: md5,
    file_size: r.file.size,
    parent_id: r.parent_id,
  });
}

/**
 * Whether some file would be lost by a reload or a quit: not yet handed to the service as a task
 * (uploading, paused, failed and retryable, or its task not submitted).
 */
export function uploadsInProgress(state: { fileRecords: FileRecord[] }): boolean {
  return unfinishedUploads(state).length > 0;
}

export function unfinishedUploads(state: { fileRecords: FileRecord[] }): FileRecord[] {
  return state.fileRecords.filter(
    (r) =>
      r.status === FileStatus.UPLOADING ||
      r.status === FileStatus.PAUSED ||
      r.status === FileStatus.FAILED ||
      (r.status === FileStatus.TRANSCRIBING && (r.task_id === undefined || r.task_id === '')),
  );
}

/**
 * What quitting would interrupt: uploads sending now. Quitting pauses them, so that a file the
 * host holds continues from its confirmed parts after the next start.
 */
export const uploadsWork = (
  translate: (key: string, options?: Record<string, unknown>) => string,
): BusyWork => ({
  active: () => useFileTranscribeStore.getState().fileRecords.some((r) => r.status === FileStatus.UPLOADING),
  text: () =>
    translate('fileTranscribe.quit_busy_uploads', {
      count: useFileTranscribeStore.getState().fileRecords.filter((r) => r.status === FileStatus.UPLOADING)
        .length,
    }),
  finish: async () => {
    const s = useFileTranscribeStore.getState();
    for (const r of s.fileRecords) if (r.status === FileStatus.UPLOADING) s.pauseUpload(r.id);
  },
  finishBoundMs: 2000,
});

/** The task submission form; fields without a value, and an empty `to`, are left out. */
export function taskForm(fields: {
  url?: string;
  from?: string;
  to?: string;
  file_md5?: string;
  file_name?: string;
  file_size?: number;
  parent_id?: string;
}): FormData {
  const form = new FormData();
  const entries: [string, string | number | undefined][] = [
    ['url', fields.url],
    ['from', fields.from],
    ['file_md5', fields.file_md5],
    ['file_name', fields.file_name],
    ['file_size', fields.file_size],
    ['parent_id', fields.parent_id],
    ['to', fields.to],
  ];
  for (const [name, value] of entries) {
    if (value === undefined || value === null || value === '') continue;
    form.append(name, typeof value === 'number' ? String(Math.trunc(value)) : value);
  }
  return form;
}

function stopAllRuns() {
  for (const run of runs.values()) for (const c of run.inFlight.values()) c.abort();
}

// ---------------------------------------------------------------------------------------------

export const useFileTranscribeStore = create<FileTranscribeState>()(
  persist(
    (set, get) => {
      const update = (id: number, fn: (r: FileRecord) => FileRecord) =>
        set((s) => ({ fileRecords: s.fileRecords.map((r) => (r.id === id ? fn(r) : r)) }));
      return {
        ...initial(),

        addFileRecord: (record) => set((s) => ({ fileRecords: [...s.fileRecords, record] })),

        startUpload: async (id) => {
          const r = find(id);
          if (!r) throw new Error(`No file record with id ${id}`);
          const existing = runs.get(id);
          if (existing) {
            spawnWorkers(id, existing);
            return existing.done;
          }
          let n: number;
          try {
            n = partCount(r.file.size, r.chunk_size);
          } catch (error) {
            log.error(`Upload of file ${id} failed:`, errorText(error));
            failIfPresent(id, errorText(error));
            return;
          }
          let resolve = () => {};
          const done = new Promise<void>((res) => {
            resolve = res;
          });
          const run: Run = {
            queue: pendingParts(
              n,
              r.uploadedParts.map((p) => p.part_number),
            ),
            n,
            workers: 0,
            inFlight: new Map(),
            done,
            resolve,
          };
          runs.set(id, run);
          if (run.queue.length === 0) void finishRun(id, run);
          else spawnWorkers(id, run);
          return done;
        },

        pauseUpload: (id) => {
          if (find(id)?.status !== FileStatus.UPLOADING) return;
          get().setFileState(id, { status: FileStatus.PAUSED });
          // Parts in flight are cancelled (through the host too) and go back to the queue.
          for (const c of runs.get(id)?.inFlight.values() ?? []) c.abort();
        },

        continueUpload: async (id) => {
          const r = find(id);
          if (!r || (r.status !== FileStatus.PAUSED && r.status !== FileStatus.FAILED)) return;
          get().setFileState(id, { status: FileStatus.UPLOADING, error: undefined });
          try {
            const run = runs.get(id);
            if (run) {
              // The earlier run still has parts in flight: it takes the queue up again.
              spawnWorkers(id, run);
              return await run.done;
            }
            const n = partCount(r.file.size, r.chunk_size);
            if (r.restored && !(await recheckRestored(id, r, n))) return;
            const now = find(id);
            if (!now || now.status !== FileStatus.UPLOADING) return;
            const confirmed = new Set(now.uploadedParts.map((p) => p.part_number));
            if (now.url || pendingParts(n, confirmed).length === 0) await completeAndSubmit(id);
            else await get().startUpload(id);
          } catch (error) {
            log.error(`Continuing the upload of file ${id} failed:`, errorText(error));
            failIfPresent(id, errorText(error));
          }
        },

        startTask: async ({ id, file_name, file_md5, file_size, parent_id }) => {
          const r = find(id);
          if (!r) return;
          get().setFileState(id, { status: FileStatus.TRANSCRIBING });
          try {
            const reply = await transport.submit(
              taskForm({ url: r.url, from: r.from, to: r.to, file_md5, file_name, file_size, parent_id }),
            );
            if (reply?.jobNumber === undefined || reply.jobNumber === null || reply.jobNumber === '') {
              throw new Error('the server returned no job number');
            }
            get().setFileState(id, { task_id: reply.jobNumber });
          } catch (error) {
            log.error(`Task submission for file ${id} failed:`, errorText(error));
            get().setFileState(id, { transcribeStatus: TranscribeStatus.TRANSCRIBE_FAIL });
          }
        },

        retryTask: async (id) => {
          const r = find(id);
          if (!r || r.status !== FileStatus.TRANSCRIBING || r.task_id || completing.has(id)) return;
          get().setFileState(id, { transcribeStatus: undefined });
          completing.add(id);
          try {
            await submitWithDigest(id);
          } catch (error) {
            log.error(`Task submission for file ${id} failed:`, errorText(error));
            if (find(id)) get().setFileState(id, { transcribeStatus: TranscribeStatus.TRANSCRIBE_FAIL });
          } finally {
            completing.delete(id);
          }
        },

        cancelUpload: async (id) => {
          const r = find(id);
          if (!r) return 'not-discarded';
          get().deleteFileRecord(id);
          if (!r.upload_key || !r.upload_id || r.task_id) return 'not-discarded';
          try {
            await transport.abort({ key: r.upload_key, upload_id: r.upload_id });
            return 'discarded';
          } catch (error) {
            log.error(`Abandoning the upload of file ${id} failed:`, errorText(error));
            return 'not-discarded';
          }
        },

        setFileState: (id, partial) => update(id, (r) => ({ ...r, ...partial })),
        setUploadProgress: (id, percent) =>
          update(id, (r) => ({ ...r, progress: Math.max(r.progress, percent) })),
        addUploadedPart: (id, part) =>
          update(id, (r) =>
            r.uploadedParts.some((p) => p.part_number === part.part_number)
              ? r
              : { ...r, uploadedParts: [...r.uploadedParts, part] },
          ),
        setUploadInfo: (id, { upload_id, task_id }) => update(id, (r) => ({ ...r, upload_id, task_id })),
        deleteFileRecord: (id) => {
          for (const c of runs.get(id)?.inFlight.values() ?? []) c.abort();
          set((s) => ({ fileRecords: s.fileRecords.filter((r) => r.id !== id) }));
        },
        setSettingState: (partial) => set(partial),
        changeOpen: (open) => set(open ? { dialogOpen: true } : { dialogOpen: false, droppedFiles: [] }),
        destroyStore: () => {
          stopAllRuns();
          set(initial());
        },
      };
    },
    {
      name: SETTINGS_STORAGE_KEY,
      storage: createJSONStorage(() => localStorage),
      partialize: (s) => ({ from: s.from, to: s.to, needTranslations: s.needTranslations }),
    },
  ),
);

registerStoreReset('useFileTranscribeStore', () => useFileTranscribeStore.getState().destroyStore());
registerInterruption('uploads', () =>
  unfinishedUploads(useFileTranscribeStore.getState()).map((r) =>
    t('fileTranscribe.interrupted_upload', { name: r.name, progress: Math.floor(r.progress) }),
  ),
);

let nextId = 1;
/** A fresh local id for a new record. */
export const newFileRecordId = () => Date.now() * 1000 + (nextId++ % 1000);
