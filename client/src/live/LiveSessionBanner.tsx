// "New Conversation": stands for the running session outside its live page.
import { ArrowRight, Pause, Play, Square } from 'lucide-react';
import { Tooltip } from 'radix-ui';
import { useTranslation } from 'react-i18next';
import { useNavigate, useSearchParams } from 'react-router';
import { useNetwork } from '@/foundation/hooks/useNetwork';
import { formatDuration } from '@/foundation/record/format';
import { Tip } from '@/foundation/record/Tip';
import { LayoutType, useLayoutStore } from '@/foundation/stores/layout';
import { SystemAudioIndicator } from './audio/SystemAudioIndicator';
import { ReconnectingNote, useNewestSentence } from './LiveControlCard';
import { endRecord, togglePause } from './sessionActions';
import { RecordingStatus, useTranscribingStore } from './store';

export function LiveSessionBanner() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [query] = useSearchParams();
  const status = useTranscribingStore((s) => s.recordingStatus);
  const duration = useTranscribingStore((s) => s.duration);
  const realTimeId = useTranscribingStore((s) => s.real_time_id);
  const newest = useNewestSentence();
  const { online } = useNetwork();
  if (status === RecordingStatus.INITIAL || status === RecordingStatus.STOPPED) return null;
  const recording = status === RecordingStatus.RECORDING;
  const live = recording || status === RecordingStatus.PAUSED;
  const round = 'flex size-8 items-center justify-center rounded-full';
  return (
    <Tooltip.Provider delayDuration={300}>
      <div
        className="mx-6 my-2 flex items-center gap-3 rounded-2xl bg-gradient-to-r from-blue-50 to-violet-50 px-4 py-3"
        data-testid="live-banner"
      >
        <div className="min-w-0 flex-1">
          <p className="text-sm font-semibold text-slate-900">New Conversation</p>
          <p className="text-xs text-slate-500">
            {formatDuration(duration)} {recording ? 'Recording...' : 'Paused'}
          </p>
          <p className="mt-0.5 truncate text-xs text-slate-600">{newest || '...'}</p>
          <ReconnectingNote />
          <SystemAudioIndicator />
        </div>
        <Tip label={recording ? t('record.each_early_pug_yell') : t('record.round_same_carp_devour')}>
          <button
            type="button"
            disabled={!live}
            onClick={() => togglePause(online)}
            aria-label={recording ? t('record.each_early_pug_yell') : t('record.round_same_carp_devour')}
            className={`${round} bg-blue-600 text-white disabled:opacity-50`}
          >
            {recording ? (
              <Pause className="size-4" fill="currentColor" />
            ) : (
              <Play className="size-4" fill="currentColor" />
            )}
          </button>
        </Tip>
        <Tip label={t('record.tidy_fit_gecko_link')}>
          <button
            type="button"
            disabled={!live}
            onClick={() => endRecord(navigate)}
            aria-label={t('record.tidy_fit_gecko_link')}
            className={`${round} bg-white text-red-500 shadow-sm disabled:opacity-50`}
          >
            <Square className="size-3" fill="currentColor" />
          </button>
        </Tip>
        <button
          type="button"
          aria-label={t('a11y.open_live_session')}
          onClick={() => {
            if (query.get('parent_id') === realTimeId)
              useLayoutStore.getState().setLayoutState({ layoutType: LayoutType.NORMAL });
            else navigate(`/history/detail?parent_id=${realTimeId}`);
          }}
          className={`${round} bg-white text-slate-600 shadow-sm`}
        >
          <ArrowRight className="size-4 rtl:-scale-x-100" />
        </button>
      </div>
    </Tooltip.Provider>
  );
}
