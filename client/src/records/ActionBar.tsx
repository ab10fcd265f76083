// The bar over a record (and over the collection page): "Record", the language selector, and the
// record's actions.
import { Download, FileText, LayoutTemplate, Link2, type LucideIcon, Trash2 } from 'lucide-react';
import { Tooltip } from 'radix-ui';
import { useTranslation } from 'react-i18next';
import { useLocation, useSearchParams } from 'react-router';
import { dialogManager } from '@/foundation/dialogs';
import { RecordButton, SessionLanguages } from '@/foundation/session';
import { shareRecord } from './share/actions';
import { openTemplatesDialog } from './templates';

interface BarAction {
  id: string;
  icon: LucideIcon;
  label: string;
  run: () => void;
}

function ActionIcon({ action }: { action: BarAction }) {
  const Icon = action.icon;
  return (
    <Tooltip.Root>
      <Tooltip.Trigger asChild>
        <button
          type="button"
          aria-label={action.label}
          onClick={action.run}
          data-testid={`action-${action.id}`}
          className="flex size-8 items-center justify-center rounded-lg text-slate-600 hover:bg-slate-100 hover:text-slate-900"
        >
          <Icon className="size-[18px]" aria-hidden />
        </button>
      </Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content
          sideOffset={4}
          className="z-50 rounded-md bg-slate-900 px-2 py-1 text-xs text-white"
          data-testid="action-tooltip"
        >
          {action.label}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}

/** The icons act on the record the page shows; the dialogs get no record and take the shown one. */
function RecordActions() {
  const { t } = useTranslation();
  const [query] = useSearchParams();
  const recordKey = query.get('parent_id') ?? '';
  const actions: BarAction[] = [
    {
      id: 'templates',
      icon: LayoutTemplate,
      label: t('record.templates'),
      run: () => openTemplatesDialog(recordKey),
    },
    { id: 'share', icon: Link2, label: t('record.share_record'), run: () => void shareRecord(recordKey) },
    // The record's transcript is what this copies, hence the label.
    {
      id: 'copy',
      icon: FileText,
      label: t('record.copy-transcription'),
      run: () => dialogManager.open('CopyRecord'),
    },
    { id: 'export', icon: Download, label: t('record.export'), run: () => dialogManager.open('Export') },
    { id: 'delete', icon: Trash2, label: t('common.delete'), run: () => dialogManager.open('DeleteRecord') },
  ];
  return (
    <div className="flex items-center gap-1" data-testid="record-actions">
      {actions.map((a) => (
        <ActionIcon key={a.id} action={a} />
      ))}
    </div>
  );
}

export function RecordActionBar() {
  const { pathname } = useLocation();
  return (
    <div
      className="grid h-20 min-w-[466px] grid-cols-[1fr_auto_1fr] items-center border-b border-slate-100 bg-white px-8"
      data-testid="record-action-bar"
    >
      <div className="justify-self-start">
        <RecordButton />
      </div>
      <SessionLanguages />
      <div className="justify-self-end">{!pathname.includes('/collection') && <RecordActions />}</div>
    </div>
  );
}
