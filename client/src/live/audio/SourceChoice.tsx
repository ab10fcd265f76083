// The live session's source, beside Record. Only inside the desktop host: elsewhere the
// microphone is all there is and nothing is shown.
import { useTranslation } from 'react-i18next';
import { isLiveStatus, RecordingStatus, useTranscribingStore } from '../store';
import { AUDIO_SOURCES, type AudioSource, parseAudioSource, systemAudioAvailable } from './source';
import { useSystemAudio } from './systemAudio';

const LABEL: Record<AudioSource, string> = {
  microphone: 'record.source_microphone',
  system: 'record.source_system',
  both: 'record.source_both',
};

export function SourceChoice() {
  const { t } = useTranslation();
  const source = parseAudioSource(useTranscribingStore((s) => s.audio_source));
  const status = useTranscribingStore((s) => s.recordingStatus);
  const starting = useSystemAudio((s) => s.state === 'starting');
  if (!systemAudioAvailable()) return null;
  // A running session keeps the source it started with.
  const locked = isLiveStatus(status) || status === RecordingStatus.STOPPING;
  const note = starting
    ? t('record.system_audio_starting')
    : locked
      ? t('record.source_next_session')
      : source === 'both'
        ? t('record.source_both_hint')
        : '';
  // Compact beside Record (the language selector sits close by); the note hangs below it.
  return (
    <div className="relative">
      <select
        data-testid="audio-source"
        aria-label={t('record.audio_source')}
        title={t('record.audio_source')}
        value={source}
        disabled={locked}
        aria-describedby="audio-source-note"
        onChange={(e) =>
          useTranscribingStore
            .getState()
            .setTranscribeState({ audio_source: parseAudioSource(e.target.value) })
        }
        className="h-9 w-40 truncate rounded-full border border-slate-200 bg-white px-3 text-sm text-slate-800 disabled:opacity-60"
      >
        {AUDIO_SOURCES.map((s) => (
          <option key={s} value={s} data-testid={`audio-source-${s}`}>
            {t(LABEL[s])}
          </option>
        ))}
      </select>
      <span
        id="audio-source-note"
        role="status"
        className="absolute top-full start-2 mt-0.5 whitespace-nowrap text-[11px] leading-4 text-slate-500"
      >
        {note}
      </span>
    </div>
  );
}
