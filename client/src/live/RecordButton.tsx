import { Mic } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { SourceChoice } from './audio/SourceChoice';
import { RecordingStatus, useTranscribingStore } from './store';
import { useRecordEntry } from './useStartRecord';

export function RecordButton() {
  const { t } = useTranslation();
  const onClick = useRecordEntry();
  // A start in flight or a session being saved: a click now would start a second session.
  const busy = useTranscribingStore((s) => s.starting || s.recordingStatus === RecordingStatus.STOPPING);
  return (
    <div className="flex items-center gap-4">
      <button
        type="button"
        onClick={onClick}
        disabled={busy}
        data-testid="record-button"
        className="flex items-center gap-2 rounded-full bg-blue-600 px-4 py-2 text-sm font-medium text-white shadow-sm transition-colors hover:bg-blue-700 disabled:cursor-not-allowed disabled:opacity-50"
      >
        <Mic className="size-4" aria-hidden />
        {t('record.record')}
      </button>
      <SourceChoice />
    </div>
  );
}
