import { Mic } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { useRecordEntry } from './useStartRecord';

export function RecordButton() {
  const { t } = useTranslation();
  const onClick = useRecordEntry();
  return (
    <button
      type="button"
      onClick={onClick}
      data-testid="record-button"
      className="flex items-center gap-2 rounded-full bg-blue-600 px-4 py-2 text-sm font-medium text-white shadow-sm transition-colors hover:bg-blue-700"
    >
      <Mic className="size-4" aria-hidden />
      {t('record.record')}
    </button>
  );
}
