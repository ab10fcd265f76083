// The record's audio: a play/pause button, a thin progress line and position / total.
import { Pause, Play } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useLocation } from 'react-router';
import { EventName, firebaseAnalytics } from '@/foundation/analytics';
import { formatDuration } from '@/foundation/record/format';
import { useRecordStore } from './recordStore';

export function AudioPlayer({ url, fallbackDuration }: { url?: string; fallbackDuration?: number }) {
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
  const seek = (e: React.MouseEvent<HTMLDivElement>) => {
    const el = ref.current;
    const box = e.currentTarget.getBoundingClientRect();
    if (!el || box.width === 0) return;
    try {
      el.currentTime = ((e.clientX - box.left) / box.width) * shownTotal;
    } catch {
      // No media loaded yet.
    }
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
        aria-label={isPlaying ? 'Pause' : 'Play'}
        className="flex size-8 items-center justify-center rounded-full bg-blue-600 text-white hover:bg-blue-700"
      >
        {isPlaying ? <Pause className="size-4" /> : <Play className="size-4 translate-x-px" />}
      </button>
      {/* biome-ignore lint/a11y/useKeyWithClickEvents lint/a11y/noStaticElementInteractions: pointer seeking; the button plays */}
      <div className="relative h-1 flex-1 cursor-pointer rounded-full bg-slate-200" onClick={seek}>
        <div
          className="absolute inset-y-0 left-0 rounded-full bg-blue-600"
          style={{ width: `${Math.min(100, progress)}%` }}
        />
      </div>
      <span className="shrink-0 font-mono text-xs text-slate-500">
        {formatDuration(currentTime)} / {formatDuration(shownTotal)}
      </span>
    </div>
  );
}
