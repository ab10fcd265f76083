// The record's audio: a play/pause button, a thin progress line and position / total.
import { Pause, Play } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useLocation } from 'react-router';
import { EventName, firebaseAnalytics } from '@/foundation/analytics';
import { formatDuration } from '@/foundation/record/format';
import { useRecordStore } from './recordStore';

/** Seconds a key moves the position: arrows a small step, Page Up/Down a large one. */
const STEP_S = 5;
const PAGE_S = 30;

export function AudioPlayer({ url, fallbackDuration }: { url?: string; fallbackDuration?: number }) {
  const { t } = useTranslation();
  const ref = useRef<HTMLAudioElement>(null);
  const isPlaying = useRecordStore((s) => s.audio.isPlaying);
  const currentTime = useRecordStore((s) => s.audio.currentTime);
  const [total, setTotal] = useState<number | null>(null);
  // Play events are counted on the transcribe section's record page only.
  const onTranscribe = useLocation().pathname.includes('/transcribe');

  useEffect(() => {
    const el = ref.current;
    useRecordStore.getState().setAudioRef(el);
    return () => {
      el?.pause();
      useRecordStore.getState().setAudioRef(null);
    };
  }, []);

  const shownTotal = total ?? fallbackDuration ?? 0;
  const progress = (currentTime / (shownTotal || 1)) * 100;
  const toggle = () => {
    const el = ref.current;
    if (!el) return;
    if (onTranscribe) firebaseAnalytics.track(EventName.CO_TRANSCRIBE_HISTORY_RECORD_CLICK);
    if (el.paused) void el.play().catch(() => {});
    else el.pause();
  };
  const seekTo = (seconds: number) => {
    const el = ref.current;
    if (!el) return;
    try {
      el.currentTime = Math.max(0, Math.min(shownTotal, seconds));
    } catch {
      // No media loaded yet.
    }
  };
  const seek = (e: React.MouseEvent<HTMLDivElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    if (box.width === 0) return;
    const rtl = getComputedStyle(e.currentTarget).direction === 'rtl';
    const at = (e.clientX - box.left) / box.width;
    seekTo((rtl ? 1 - at : at) * shownTotal);
  };
  const onKey = (e: React.KeyboardEvent<HTMLDivElement>) => {
    const now = ref.current?.currentTime ?? currentTime;
    const rtl = getComputedStyle(e.currentTarget).direction === 'rtl';
    const forward = rtl ? 'ArrowLeft' : 'ArrowRight';
    const back = rtl ? 'ArrowRight' : 'ArrowLeft';
    const target: Record<string, number> = {
      [forward]: now + STEP_S,
      ArrowUp: now + STEP_S,
      [back]: now - STEP_S,
      ArrowDown: now - STEP_S,
      PageUp: now + PAGE_S,
      PageDown: now - PAGE_S,
      Home: 0,
      End: shownTotal,
    };
    if (!(e.key in target)) return;
    e.preventDefault();
    seekTo(target[e.key]);
  };
  const s = useRecordStore.getState();
  return (
    <div className="flex items-center gap-3 rounded-xl bg-slate-50 px-3 py-2" data-testid="audio-player">
      {/* biome-ignore lint/a11y/useMediaCaption: speech recordings have their transcript beside them */}
      <audio
        ref={ref}
        src={url || undefined}
        preload="metadata"
        onPlay={() => {
          s.switchPlay(true);
          if (onTranscribe) firebaseAnalytics.track(EventName.CO_TRANSCRIBE_HISTORY_RECORD_PLAY);
        }}
        onPause={() => s.switchPlay(false)}
        onEnded={() => s.switchPlay(false)}
        onLoadedMetadata={(e) => {
          const d = e.currentTarget.duration;
          if (typeof d === 'number' && Number.isFinite(d)) setTotal(d);
        }}
        onTimeUpdate={(e) => s.setCurrentTime(e.currentTarget.currentTime || 0)}
      />
      <button
        type="button"
        onClick={toggle}
        aria-label={isPlaying ? t('a11y.pause') : t('a11y.play')}
        className="flex size-8 items-center justify-center rounded-full bg-blue-600 text-white hover:bg-blue-700"
      >
        {isPlaying ? <Pause className="size-4" /> : <Play className="size-4 translate-x-px" />}
      </button>
      <div
        role="slider"
        tabIndex={0}
        aria-label={t('a11y.playback_position')}
        aria-valuemin={0}
        aria-valuemax={Math.round(shownTotal)}
        aria-valuenow={Math.round(Math.min(currentTime, shownTotal))}
        aria-valuetext={`${formatDuration(currentTime)} / ${formatDuration(shownTotal)}`}
        data-testid="audio-position"
        className="relative h-1 flex-1 cursor-pointer rounded-full bg-slate-200"
        onClick={seek}
        onKeyDown={onKey}
      >
        <div
          className="absolute inset-y-0 start-0 rounded-full bg-blue-600"
          style={{ width: `${Math.min(100, progress)}%` }}
        />
      </div>
      <span className="shrink-0 font-mono text-xs text-slate-500">
        {formatDuration(currentTime)} / {formatDuration(shownTotal)}
      </span>
    </div>
  );
}
