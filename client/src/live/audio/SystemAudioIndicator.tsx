// Says while the computer's sound is being captured, and says so loudly once it stopped.
import { MonitorSpeaker } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { useSystemAudio } from './systemAudio';

export function SystemAudioIndicator({ className = '' }: { className?: string }) {
  const { t } = useTranslation();
  const state = useSystemAudio((s) => s.state);
  if (state === 'off' || state === 'starting') return null;
  const stopped = state === 'stopped';
  const text = stopped
    ? t('record.system_audio_stopped')
    : state === 'paused'
      ? t('record.system_audio_paused')
      : t('record.system_audio_on');
  return (
    <p
      data-testid="system-audio-indicator"
      data-state={state}
      role={stopped ? 'alert' : 'status'}
      className={`flex items-center gap-1 text-xs font-medium ${stopped ? 'text-red-600' : 'text-blue-700'} ${className}`}
    >
      <MonitorSpeaker className="size-3.5 shrink-0" aria-hidden />
      <span>{text}</span>
    </p>
  );
}
