// Pause/resume, stop, elapsed time, level meter and the newest sentence.
import { Pause, Square } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { useNetwork } from '@/foundation/hooks/useNetwork';
import { formatDuration } from '@/foundation/record/format';
import { Tip } from '@/foundation/record/Tip';
import { AudioWaveform } from './AudioWaveform';
import { SystemAudioIndicator } from './audio/SystemAudioIndicator';
import { endRecord, togglePause } from './sessionActions';
import { RecordingStatus, useTranscribingStore } from './store';

export function useNewestSentence(): string {
  return useTranscribingStore((s) => {
    const p = s.paragraphs[s.paragraphs.length - 1];
    return p ? (p.originSentences[p.originSentences.length - 1]?.text ?? '') : '';
  });
}

export function PauseButton({ compact = false }: { compact?: boolean }) {
  const { t } = useTranslation();
  const status = useTranscribingStore((s) => s.recordingStatus);
  const { online } = useNetwork();
  const recording = status === RecordingStatus.RECORDING;
  return (
    <Tip label={recording ? t('record.each_early_pug_yell') : t('record.round_same_carp_devour')}>
      <button
        type="button"
        data-testid="pause-button"
        aria-label={recording ? t('record.each_early_pug_yell') : t('record.round_same_carp_devour')}
        disabled={status !== RecordingStatus.RECORDING && status !== RecordingStatus.PAUSED}
        onClick={() => togglePause(online)}
        className={`flex h-9 items-center justify-center gap-1 rounded-full bg-blue-600 font-medium text-white shadow-sm hover:bg-blue-700 disabled:opacity-50 ${compact ? 'w-9' : 'min-w-9 px-3 text-sm'}`}
      >
        {recording ? (
          <Pause className="size-4" fill="currentColor" />
        ) : compact ? (
          <Pause className="size-4 opacity-60" />
        ) : (
          t('record.resume')
        )}
      </button>
    </Tip>
  );
}

export function StopButton() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const status = useTranscribingStore((s) => s.recordingStatus);
  return (
    <Tip label={t('record.tidy_fit_gecko_link')}>
      <button
        type="button"
        data-testid="stop-button"
        aria-label={t('record.tidy_fit_gecko_link')}
        disabled={status === RecordingStatus.STOPPING}
        onClick={() => endRecord(navigate)}
        className="flex size-9 items-center justify-center rounded-full border border-slate-200 bg-white text-red-500 shadow-sm hover:bg-red-50 disabled:opacity-50"
      >
        <Square className="size-3.5" fill="currentColor" />
      </button>
    </Tip>
  );
}

export function ElapsedTime() {
  const duration = useTranscribingStore((s) => s.duration);
  return (
    <span className="font-mono text-sm tabular-nums text-slate-700" data-testid="elapsed-time">
      {formatDuration(duration)}
    </span>
  );
}

/** "Reconnecting…" while the connection is re-opened after a drop (recording goes on meanwhile). */
export function ReconnectingNote({ className = '' }: { className?: string }) {
  const { t } = useTranslation();
  const reconnecting = useTranscribingStore((s) => s.connection === 'reconnecting');
  if (!reconnecting) return null;
  return (
    <p className={`text-xs font-medium text-amber-600 ${className}`} data-testid="reconnecting" role="status">
      {t('record.reconnecting')}
    </p>
  );
}

export function LiveControlCard() {
  const newest = useNewestSentence();
  const status = useTranscribingStore((s) => s.recordingStatus);
  return (
    <div
      className="mx-4 rounded-2xl border border-slate-100 bg-white p-4 shadow-sm"
      data-testid="live-control-card"
    >
      <div className="flex items-center gap-2">
        <PauseButton />
        <StopButton />
        <span className="ms-auto flex items-center gap-2">
          {status === RecordingStatus.RECORDING && (
            <span className="size-2 animate-pulse rounded-full bg-red-500" aria-hidden />
          )}
          {status === RecordingStatus.STOPPING && <span className="text-xs text-slate-400">…</span>}
          <ElapsedTime />
        </span>
      </div>
      <ReconnectingNote className="mt-2" />
      <SystemAudioIndicator className="mt-2" />
      <div className="mt-3">
        <AudioWaveform />
        <p className="mt-2 truncate text-xs text-slate-500" data-testid="newest-sentence">
          {newest}
        </p>
      </div>
    </div>
  );
}

/** The idle copy on the empty transcribe page: its main button starts a session. */
export function IdleControlCard({ onStart }: { onStart: () => void }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  return (
    <div className="mx-4 rounded-2xl border border-slate-100 bg-white p-4 shadow-sm">
      <div className="flex items-center gap-2">
        <Tip label={t('record.round_same_carp_devour')}>
          <button
            type="button"
            onClick={onStart}
            className="h-9 rounded-full bg-blue-600 px-3 text-sm font-medium text-white hover:bg-blue-700"
          >
            {t('record.resume')}
          </button>
        </Tip>
        <Tip label={t('record.tidy_fit_gecko_link')}>
          <button
            type="button"
            onClick={() => navigate('/transcribe')}
            aria-label={t('record.tidy_fit_gecko_link')}
            className="flex size-9 items-center justify-center rounded-full border border-slate-200 text-red-500 hover:bg-red-50"
          >
            <Square className="size-3.5" fill="currentColor" />
          </button>
        </Tip>
        <span className="ms-auto font-mono text-sm text-slate-700">00:00:00</span>
      </div>
      <div className="mt-3">
        <AudioWaveform idle />
      </div>
    </div>
  );
}
