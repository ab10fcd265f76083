// Files in progress in the history panel: one entry per file with its status chip, polling the
// server's task until it ends.
import dayjs from 'dayjs';
import { CircleAlert, CircleCheck, FileAudio, Loader2, Pause, Play, RotateCcw, X } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { toast } from 'sonner';
import useSWR from 'swr';
import { getTaskDetails } from '@/foundation/api';
import { type HistoryEntriesProps, useHistoryExtraCount } from '@/foundation/shell/extensions';
import { unfinishedUploads, uploadsInProgress, useFileTranscribeStore } from './store';
import { type FileRecord, FileStatus, isTaskFinished, TranscribeStatus } from './types';

export const POLL_INTERVAL_MS = 5000;
const MIB = 1048576;

export function formatDuration(seconds: number): string {
  const total = Math.max(0, Math.floor(Number(seconds) || 0));
  return [Math.floor(total / 3600), Math.floor((total % 3600) / 60), total % 60]
    .map((x) => String(x).padStart(2, '0'))
    .join(':');
}

/** "x.xxMB / y.yyMB..." from the confirmed share of the file. */
export function progressText(progress: number, size: number): string {
  const total = size / MIB;
  return `${((progress / 100) * total).toFixed(2)}MB / ${total.toFixed(2)}MB...`;
}

function ProgressRing({ progress }: { progress: number }) {
  const r = 6;
  const c = 2 * Math.PI * r;
  return (
    <svg width={14} height={14} viewBox="0 0 14 14" aria-hidden className="shrink-0">
      <circle cx={7} cy={7} r={r} fill="none" stroke="#e2e8f0" strokeWidth={2} />
      <circle
        cx={7}
        cy={7}
        r={r}
        fill="none"
        stroke="#1677ff"
        strokeWidth={2}
        strokeDasharray={c}
        strokeDashoffset={c * (1 - Math.min(100, Math.max(0, progress)) / 100)}
        transform="rotate(-90 7 7)"
      />
    </svg>
  );
}

const chipClass =
  'mt-2 inline-flex items-center gap-1.5 rounded-full bg-slate-100 px-2.5 py-1 text-xs text-slate-600 transition-colors hover:bg-white';

function Chip({ record }: { record: FileRecord }) {
  const { t } = useTranslation();
  const store = useFileTranscribeStore.getState();
  switch (record.status) {
    case FileStatus.UPLOADING:
      return (
        <button
          type="button"
          data-testid="upload-chip"
          data-state="uploading"
          className={chipClass}
          // Named by what it shows, then what it does: a voice user says what they see.
          aria-label={`${progressText(record.progress, record.file.size)} · ${t('fileTranscribe.pause')}`}
          onClick={() => store.pauseUpload(record.id)}
        >
          <span className="relative flex size-3.5 items-center justify-center">
            <ProgressRing progress={record.progress} />
            <Pause className="absolute size-2 text-[#1677ff]" aria-hidden />
          </span>
          {progressText(record.progress, record.file.size)}
        </button>
      );
    case FileStatus.PAUSED:
      return (
        <button
          type="button"
          data-testid="upload-chip"
          data-state="paused"
          className={chipClass}
          onClick={() => void store.continueUpload(record.id)}
        >
          <Play className="size-3.5 text-[#1677ff]" aria-hidden />
          {t('fileTranscribe.odd_known_osprey_strive')}
        </button>
      );
    case FileStatus.FAILED:
      return (
        <button
          type="button"
          data-testid="upload-chip"
          data-state="failed"
          title={record.error}
          className={`${chipClass} text-red-600`}
          onClick={() => void store.continueUpload(record.id)}
        >
          <RotateCcw className="size-3.5" aria-hidden />
          {t('fileTranscribe.upload_failed')} · {t('fileTranscribe.retry')}
        </button>
      );
    case FileStatus.TRANSCRIBING:
      if (
        record.transcribeStatus === TranscribeStatus.TRANSCRIBE_FAIL ||
        record.transcribeStatus === TranscribeStatus.PARSE_FAIL
      ) {
        // The submission itself failed: the file is uploaded, so it can be submitted again.
        if (record.task_id === undefined || record.task_id === '') {
          return (
            <button
              type="button"
              data-testid="upload-chip"
              data-state="transcribe-failed"
              className={`${chipClass} text-red-600`}
              onClick={() => void store.retryTask(record.id)}
            >
              <RotateCcw className="size-3.5" aria-hidden />
              {t('fileTranscribe.awful_fine_jaguar_treat')} · {t('fileTranscribe.retry')}
            </button>
          );
        }
        return (
          <span
            data-testid="upload-chip"
            data-state="transcribe-failed"
            className={`${chipClass} text-red-600`}
          >
            <CircleAlert className="size-3.5" aria-hidden />
            {t('fileTranscribe.awful_fine_jaguar_treat')}
          </span>
        );
      }
      if (record.transcribeStatus === TranscribeStatus.TRANSCRIBE_SUCCESS) {
        return (
          <span data-testid="upload-chip" data-state="succeeded" className={chipClass}>
            <CircleCheck className="size-3.5 text-[#1677ff]" aria-hidden />
            {t('fileTranscribe.funny_noisy_fly_zip')}
          </span>
        );
      }
      return (
        <span data-testid="upload-chip" data-state="transcribing" className={chipClass}>
          <Loader2 className="size-3.5 animate-spin" aria-hidden />
          {t('fileTranscribe.drab_true_larva_offer')}
        </span>
      );
    default:
      return null;
  }
}

/** Reads the task state through the request cache every 5 s until the task has ended. */
function useTaskPolling(record: FileRecord) {
  const polling =
    record.task_id !== undefined && record.task_id !== '' && !isTaskFinished(record.transcribeStatus);
  const { data } = useSWR(
    polling ? ['media-task', String(record.task_id)] : null,
    ([, job]) => getTaskDetails<{ status: TranscribeStatus }>({ job_number: job }),
    { refreshInterval: POLL_INTERVAL_MS, revalidateOnFocus: false, dedupingInterval: POLL_INTERVAL_MS - 500 },
  );
  const status = data?.status;
  useEffect(() => {
    if (typeof status === 'number' && status !== record.transcribeStatus) {
      useFileTranscribeStore.getState().setFileState(record.id, { transcribeStatus: status });
    }
  }, [status, record.id, record.transcribeStatus]);
}

/** Cancel, asked once more because the parts sent so far are deleted on the service. */
function CancelUpload({ record }: { record: FileRecord }) {
  const { t } = useTranslation();
  const [asking, setAsking] = useState(false);
  if (!unfinishedUploads({ fileRecords: [record] }).length) return null;
  const cancel = async () => {
    const outcome = await useFileTranscribeStore.getState().cancelUpload(record.id);
    if (outcome === 'discarded') toast.success(t('fileTranscribe.upload_cancelled', { name: record.name }));
    else toast.warning(t('fileTranscribe.upload_cancelled_kept', { name: record.name }));
  };
  if (!asking) {
    return (
      <button
        type="button"
        data-testid="upload-cancel"
        aria-label={t('fileTranscribe.cancel_upload')}
        title={t('fileTranscribe.cancel_upload')}
        className="rounded-full p-1 text-slate-400 hover:bg-white hover:text-slate-700"
        onClick={() => setAsking(true)}
      >
        <X className="size-3.5" aria-hidden />
      </button>
    );
  }
  return (
    <div
      className="mt-2 flex flex-wrap items-center gap-2 text-xs text-slate-600"
      data-testid="upload-cancel-ask"
    >
      <span>{t('fileTranscribe.cancel_upload_confirm')}</span>
      <button
        type="button"
        data-testid="upload-cancel-yes"
        className="rounded bg-red-600 px-2 py-0.5 text-white hover:bg-red-700"
        onClick={() => void cancel()}
      >
        {t('fileTranscribe.cancel_upload')}
      </button>
      <button
        type="button"
        className="rounded border border-slate-300 px-2 py-0.5 hover:bg-white"
        onClick={() => setAsking(false)}
      >
        {t('fileTranscribe.keep_upload')}
      </button>
    </div>
  );
}

function UploadEntry({ record, onOpened }: { record: FileRecord; onOpened: (parentId: string) => void }) {
  const navigate = useNavigate();
  useTaskPolling(record);
  const done = record.transcribeStatus === TranscribeStatus.TRANSCRIBE_SUCCESS;
  const open = () => {
    if (!done) return;
    const store = useFileTranscribeStore.getState();
    navigate(`/transcribe/detail?parent_id=${encodeURIComponent(record.parent_id)}`);
    store.setFileState(record.id, { status: FileStatus.COMPLETED });
    store.deleteFileRecord(record.id);
    onOpened(record.parent_id);
  };
  const name = <span className="truncate text-sm font-medium text-slate-900">{record.name}</span>;
  return (
    <li>
      {/* The whole card opens a finished record for the mouse; the keyboard and screen readers
          have the name's own button, so no control sits inside another. */}
      {/* biome-ignore lint/a11y/noStaticElementInteractions: the name's button is the keyboard path */}
      {/* biome-ignore lint/a11y/useKeyWithClickEvents: the name's button is the keyboard path */}
      <div
        data-testid="upload-entry"
        data-file-id={record.id}
        data-parent-id={record.parent_id}
        onClick={(e) => {
          if (!(e.target instanceof Element && e.target.closest('button'))) open();
        }}
        className={`w-full rounded-xl px-3 py-3 text-left transition-colors hover:bg-slate-100 ${done ? 'cursor-pointer' : ''}`}
      >
        <div className="flex items-center gap-2">
          <FileAudio className="size-4 shrink-0 text-sky-400" aria-hidden />
          {done ? (
            <button
              type="button"
              data-testid="upload-entry-open"
              onClick={open}
              className="min-w-0 truncate text-left"
            >
              {name}
            </button>
          ) : (
            name
          )}
        </div>
        <div className="mt-1 flex items-center gap-2 text-xs text-slate-500">
          <span>{dayjs(record.create_time).format('YYYY-MM-DD HH:mm')}</span>
          <span>{formatDuration(record.duration)}</span>
        </div>
        {record.status !== FileStatus.COMPLETED && (
          <div className="flex flex-wrap items-end gap-1">
            <Chip record={record} />
            <CancelUpload record={record} />
          </div>
        )}
      </div>
    </li>
  );
}

/** How often a running upload's progress is redrawn at most. */
export const PROGRESS_REDRAW_MS = 250;

/** Whether `next` differs from `shown` only by uploads' progress short of the end. */
function onlyProgressMoved(shown: FileRecord[], next: FileRecord[]): boolean {
  if (shown.length !== next.length) return false;
  return next.every((r, i) => {
    const was = shown[i];
    if (r === was) return true;
    if (r.id !== was.id || r.progress >= 100) return false;
    const keys = Object.keys(r) as (keyof FileRecord)[];
    return (
      keys.length === Object.keys(was).length &&
      keys.every((k) => k === 'progress' || k === 'uploadedParts' || r[k] === was[k])
    );
  });
}

/**
 * The records as the panel shows them. An upload at disk speed confirms dozens of parts a
 * second, and redrawing the panel for each kept the page's thread busy enough to hold up every
 * other reply it waited for; so progress moves at most every PROGRESS_REDRAW_MS, while any other
 * change (a state, the last part, a new or removed entry) shows at once.
 */
function useShownRecords(): FileRecord[] {
  const [records, setRecords] = useState(() => useFileTranscribeStore.getState().fileRecords);
  useEffect(() => {
    let shown = useFileTranscribeStore.getState().fileRecords;
    let drawnAt = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const show = () => {
      timer = undefined;
      shown = useFileTranscribeStore.getState().fileRecords;
      drawnAt = performance.now();
      setRecords(shown);
    };
    show();
    const unsubscribe = useFileTranscribeStore.subscribe((s) => {
      if (s.fileRecords === shown) return;
      if (!onlyProgressMoved(shown, s.fileRecords)) {
        clearTimeout(timer);
        show();
      } else if (timer === undefined) {
        timer = setTimeout(show, Math.max(0, drawnAt + PROGRESS_REDRAW_MS - performance.now()));
      }
    });
    return () => {
      unsubscribe();
      clearTimeout(timer);
    };
  }, []);
  return records;
}

export function UploadEntries({ heldIds, onOpened }: HistoryEntriesProps) {
  const records = useShownRecords();
  const shown = records
    .filter((r) => !heldIds.has(r.parent_id))
    .sort((a, b) => b.create_time - a.create_time);
  if (!shown.length) return null;
  return (
    <ul className="mb-3" data-testid="upload-entries">
      {shown.map((r) => (
        <UploadEntry key={r.id} record={r} onOpened={onOpened} />
      ))}
    </ul>
  );
}

// A reload (or leaving the page) loses the files not yet handed to the service: ask first.
window.addEventListener('beforeunload', (e) => {
  if (!uploadsInProgress(useFileTranscribeStore.getState())) return;
  e.preventDefault();
  // Older engines (WebKitGTK among them) ask only when a return value is set.
  e.returnValue = '';
});

// The history panel shows itself when files are in progress, even before any record exists.
useFileTranscribeStore.subscribe((s) => {
  const count = s.fileRecords.length;
  if (useHistoryExtraCount.getState().count !== count) useHistoryExtraCount.setState({ count });
});
