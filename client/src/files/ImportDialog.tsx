// The import step: choose audio files (or drop them on the window), check them, pick the spoken
// language and an optional translation, then open an upload on the server for each file.
import { FileAudio, Upload, X } from 'lucide-react';
import { Dialog } from 'radix-ui';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { initUpload } from '@/foundation/api';
import { DialogShell } from '@/foundation/DialogShell';
import { log } from '@/foundation/log';
import { runHook } from '@/foundation/shell/extensions';
import { LanguageSelector } from '@/i18n/LanguageSelector';
import {
  chooseHostFiles,
  HostFile,
  hasHostFiles,
  hostFileUrl,
  type ImportFile,
  releaseHostFile,
} from './hostFile';
import { type CheckError, checkFile, readDuration } from './importCheck';
import { newFileRecordId, useFileTranscribeStore } from './store';
import { type FileRecord, FileStatus } from './types';

interface InitReply {
  key?: string;
  upload_id?: string;
  chunk_size?: number;
  parent_id?: string;
}

export class ImportError extends Error {}

const errorKey: Record<CheckError, string> = {
  empty: 'fileTranscribe.empty_file',
  too_large: 'fileTranscribe.teary_left_pelican_earn',
  unsupported: 'fileTranscribe.unsupported_format',
};

// One file's length at a time: each read runs the web view's media stack on the file.
let durations: Promise<unknown> = Promise.resolve();

/** The file's length in seconds (0 when unknown), read after the ones asked before it. */
export function durationOf(file: ImportFile): Promise<number> {
  const read = durations.then(() => readDuration(file instanceof HostFile ? hostFileUrl(file.token) : file));
  durations = read.catch(() => {});
  return read;
}

/**
 * Opens the server's upload for a checked file: the record to add and start (`beginUploads`).
 * `duration` is the length read when the file was checked, so Start waits only for what is left.
 */
export async function importFile(
  file: ImportFile,
  format: string,
  duration: Promise<number> = durationOf(file),
): Promise<FileRecord> {
  const { from, to, needTranslations } = useFileTranscribeStore.getState();
  const seconds = await duration;
  const reply = await initUpload<InitReply>({ file_name: file.name, file_size: file.size });
  const chunk = reply?.chunk_size;
  if (typeof chunk !== 'number' || !Number.isSafeInteger(chunk) || chunk <= 0) {
    throw new ImportError('fileTranscribe.chunk_size_invalid');
  }
  if (!reply.key || !reply.upload_id || !reply.parent_id) throw new ImportError('fileTranscribe.open_failed');
  const record: FileRecord = {
    id: newFileRecordId(),
    file,
    name: file.name,
    create_time: Date.now(),
    duration: seconds,
    format,
    status: FileStatus.UPLOADING,
    progress: 0,
    chunk_size: chunk,
    upload_key: reply.key,
    upload_id: reply.upload_id,
    uploadedParts: [],
    parent_id: reply.parent_id,
    from,
    to: needTranslations ? to : '',
  };
  return record;
}

/**
 * Adds the records and starts their uploads once the dialog's closing has been painted: closing
 * it repaints the whole window, which in software takes the page's thread for tens of
 * milliseconds, and the first parts' round trips would wait behind it. The timer stands in for
 * the frame when the window is hidden (no frames are drawn then).
 */
export function beginUploads(records: FileRecord[]): void {
  if (!records.length) return;
  let started = false;
  const begin = () => {
    if (started) return;
    started = true;
    const store = useFileTranscribeStore.getState();
    for (const record of records) {
      store.addFileRecord(record);
      void store.startUpload(record.id).catch((e) => log.error('Upload could not start:', e));
    }
  };
  const fallback = setTimeout(begin, 100);
  requestAnimationFrame(() => {
    clearTimeout(fallback);
    setTimeout(begin, 0);
  });
}

let chosenSeq = 0;

interface Chosen {
  key: number;
  file: ImportFile;
  state: 'checking' | 'ok' | 'error' | 'sending';
  format?: string;
  message?: string;
  /** Read as soon as the file passed the check. */
  duration?: Promise<number>;
}

/** Server error text when it sent one, else the generic message. */
function serverMessage(error: unknown): string | undefined {
  if (error && typeof error === 'object') {
    const e = error as { msg?: unknown; message?: unknown };
    if (typeof e.msg === 'string' && e.msg) return e.msg;
    if (typeof e.message === 'string' && e.message) return e.message;
  }
  return undefined;
}

export function ImportDialog() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const open = useFileTranscribeStore((s) => s.dialogOpen);
  const dropped = useFileTranscribeStore((s) => s.droppedFiles);
  const from = useFileTranscribeStore((s) => s.from);
  const to = useFileTranscribeStore((s) => s.to);
  const needTranslations = useFileTranscribeStore((s) => s.needTranslations);
  const [chosen, setChosen] = useState<Chosen[]>([]);
  const [dragOver, setDragOver] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const store = useFileTranscribeStore.getState();

  const add = (files: ImportFile[]) => {
    if (!files.length) return;
    const fresh: Chosen[] = files.map((file) => ({ key: ++chosenSeq, file, state: 'checking' }));
    setChosen((c) => [...c, ...fresh]);
    for (const entry of fresh) {
      void checkFile(entry.file).then(
        (r) =>
          update(
            entry.key,
            r.ok
              ? { state: 'ok', format: r.format, duration: durationOf(entry.file) }
              : { state: 'error', message: t(errorKey[r.error ?? 'unsupported']) },
          ),
        () => update(entry.key, { state: 'error', message: t('fileTranscribe.unreadable') }),
      );
    }
  };
  const update = (key: number, patch: Partial<Chosen>) =>
    setChosen((c) => c.map((x) => (x.key === key ? { ...x, ...patch } : x)));

  // Files dropped on the window arrive through the store.
  // biome-ignore lint/correctness/useExhaustiveDependencies: `add` is recreated each render
  useEffect(() => {
    if (open && dropped.length) {
      add(dropped);
      store.setSettingState({ droppedFiles: [] });
    }
  }, [open, dropped]);
  useEffect(() => {
    if (!open) setChosen([]);
  }, [open]);

  const ready = chosen.filter((c) => c.state === 'ok');
  const busy = chosen.some((c) => c.state === 'checking' || c.state === 'sending');

  const start = async () => {
    let failed = false;
    const opened: FileRecord[] = [];
    for (const c of ready) {
      update(c.key, { state: 'sending' });
      try {
        opened.push(await importFile(c.file, c.format ?? '', c.duration));
        setChosen((list) => list.filter((x) => x.key !== c.key));
      } catch (error) {
        failed = true;
        log.error('Opening the upload failed:', error);
        const message =
          error instanceof ImportError
            ? t(error.message)
            : (serverMessage(error) ?? t('fileTranscribe.open_failed'));
        update(c.key, { state: 'error', message });
      }
    }
    if (!failed) store.changeOpen(false);
    navigate('/transcribe');
    runHook('onHistory');
    beginUploads(opened);
  };

  return (
    <DialogShell
      open={open}
      onOpenChange={(o) => store.changeOpen(o)}
      title={t('fileTranscribe.best_lazy_panda_bask')}
      testId="import-dialog"
      closeLabel={t('fileTranscribe.cancel')}
      className="w-[520px] max-w-[92vw] shadow-xl"
      headerClassName="mb-4"
    >
      <button
        type="button"
        data-testid="import-drop"
        onClick={() => {
          // Inside the desktop app the host's own dialog: the host then reads the file itself.
          if (!hasHostFiles()) return input.current?.click();
          chooseHostFiles().then(add, (error) => log.error('The file dialog failed:', error));
        }}
        onDragOver={(e) => {
          e.preventDefault();
          setDragOver(true);
        }}
        onDragLeave={() => setDragOver(false)}
        onDrop={(e) => {
          e.preventDefault();
          e.stopPropagation();
          setDragOver(false);
          add([...e.dataTransfer.files]);
        }}
        className={`flex w-full flex-col items-center gap-2 rounded-xl border-2 border-dashed px-4 py-6 text-sm transition-colors ${
          dragOver ? 'border-blue-500 bg-blue-50' : 'border-slate-200 hover:border-blue-300'
        }`}
      >
        <Upload className="size-6 text-blue-600" aria-hidden />
        <span className="font-medium text-slate-800">{t('fileTranscribe.gross_teal_beaver_enchant')}</span>
        <span className="text-xs text-slate-500">{t('fileTranscribe.steep_flat_toad_bask')}</span>
        <span className="text-xs text-slate-500">{t('fileTranscribe.maximum-file-size-500mb-per-file')}</span>
      </button>
      <input
        ref={input}
        type="file"
        multiple
        accept=".mp3,.m4a,.wav,.flac,.amr,.aac,audio/*"
        data-testid="import-input"
        className="hidden"
        onChange={(e) => {
          add([...(e.target.files ?? [])]);
          e.target.value = '';
        }}
      />

      <ul className="mt-4 max-h-48 space-y-1 overflow-y-auto" data-testid="import-list">
        {chosen.length === 0 && (
          <li className="py-2 text-center text-xs text-slate-400">
            {t('fileTranscribe.zesty_muddy_ladybug_snap')}
          </li>
        )}
        {chosen.map((c) => (
          <li
            key={c.key}
            data-testid="import-file"
            data-state={c.state}
            className="flex items-center gap-2 text-sm"
          >
            <FileAudio className="size-4 shrink-0 text-sky-400" aria-hidden />
            <span className="min-w-0 flex-1 truncate text-slate-800">{c.file.name}</span>
            {c.message && (
              <span data-testid="import-error" className="shrink-0 text-xs text-red-600">
                {c.message}
              </span>
            )}
            <button
              type="button"
              aria-label={t('fileTranscribe.remove')}
              disabled={c.state === 'sending'}
              onClick={() => {
                if (c.file instanceof HostFile) releaseHostFile(c.file);
                setChosen((list) => list.filter((x) => x.key !== c.key));
              }}
              className="rounded p-0.5 text-slate-400 hover:bg-slate-100"
            >
              <X className="size-3.5" />
            </button>
          </li>
        ))}
      </ul>

      <div className="mt-4 space-y-3 border-t border-slate-100 pt-4 text-sm">
        <div className="flex items-center justify-between gap-3">
          <span className="text-slate-600">
            {t('fileTranscribe.each_topical_thrush_mend')}
            {needTranslations && ` → ${t('fileTranscribe.vexed_north_lemming_offer')}`}
          </span>
          <label className="flex items-center gap-2 text-slate-600">
            <input
              type="checkbox"
              data-testid="import-translate"
              checked={needTranslations}
              onChange={(e) => store.setSettingState({ needTranslations: e.target.checked })}
            />
            {t('fileTranscribe.knotty_dirty_bumblebee_renew')}
          </label>
        </div>
        <LanguageSelector
          from={from}
          to={to}
          transcribingType={needTranslations ? 1 : 0}
          dualLanguageRecognition={false}
          changeLanguage={(pair) => store.setSettingState(pair)}
        />
      </div>

      <div className="mt-5 flex justify-end gap-2">
        <Dialog.Close className="rounded-lg px-4 py-2 text-sm text-slate-600 hover:bg-slate-100">
          {t('fileTranscribe.cancel')}
        </Dialog.Close>
        <button
          type="button"
          data-testid="import-start"
          disabled={ready.length === 0 || busy}
          onClick={() => void start()}
          className="rounded-lg bg-blue-600 px-4 py-2 text-sm font-medium text-white disabled:bg-slate-200 disabled:text-slate-600"
        >
          {t('fileTranscribe.start')}
        </button>
      </div>
    </DialogShell>
  );
}
