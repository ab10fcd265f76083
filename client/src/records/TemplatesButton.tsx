// The action bar's "Templates" entry.
import { LayoutTemplate } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { openTemplatesDialog } from './templates';

export function TemplatesButton({ recordKey }: { recordKey: string }) {
  const { t } = useTranslation();
  return (
    <button
      type="button"
      data-testid="open-templates"
      onClick={() => openTemplatesDialog(recordKey)}
      className="flex items-center gap-1.5 rounded-lg border border-slate-200 px-3 py-1.5 text-sm font-medium text-slate-700 hover:bg-slate-50"
    >
      <LayoutTemplate className="size-4" aria-hidden />
      {t('record.templates')}
    </button>
  );
}
