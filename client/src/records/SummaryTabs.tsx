// The record's AI tabs: the summary (started when first opened, followed while it runs) and the
// action items with their check boxes.
import { Check, RotateCw } from 'lucide-react';
import { useCallback, useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { MarkdownContent } from '@/foundation/markdown/MarkdownContent';
import type { Record } from '@/foundation/record/types';
import { uiLanguage } from '@/i18n';
import { useRecordStore } from './recordStore';
import { useSummaryTaskStore } from './summaryTaskStore';

/** The 48 px looping mark of a summary being written. */
function GeneratingMark() {
  return (
    <span
      className="relative flex size-12 items-center justify-center"
      aria-hidden
      data-testid="summary-generating-mark"
    >
      <span className="absolute inset-0 animate-spin rounded-full bg-[conic-gradient(from_0deg,#8b5cf6,#3b82f6,#8b5cf600)] [animation-duration:1.6s]" />
      <span className="absolute inset-[3px] rounded-full bg-white" />
      <span className="size-3 animate-ping rounded-full bg-violet-500/70 [animation-duration:1.6s]" />
    </span>
  );
}

export const summaryClassName =
  'max-w-none text-[15px] leading-7 text-slate-800 [&_a]:text-blue-600 [&_a]:underline [&_blockquote]:border-l-2 [&_blockquote]:border-slate-200 [&_blockquote]:pl-3 [&_blockquote]:text-slate-600 [&_code]:rounded [&_code]:bg-slate-100 [&_code]:px-1 [&_del]:text-slate-400 [&_h1]:mb-2 [&_h1]:text-lg [&_h1]:font-semibold [&_h2]:mb-2 [&_h2]:mt-5 [&_h2]:font-semibold [&_h3]:mt-3 [&_h3]:font-medium [&_li]:ml-5 [&_ol]:list-decimal [&_p]:my-2 [&_table]:my-3 [&_table]:border-collapse [&_td]:border [&_td]:border-slate-200 [&_td]:px-2 [&_th]:border [&_th]:border-slate-200 [&_th]:bg-slate-50 [&_th]:px-2 [&_ul]:list-disc [&_.contains-task-list]:list-none [&_.task-list-item]:ml-0';

export function SummaryTab({ record, recordKey }: { record: Record; recordKey: string }) {
  const { t } = useTranslation();
  const running = useSummaryTaskStore((s) => Boolean(s.tasks[recordKey]));
  // Read from the task store, not from this tab's own start: a task started elsewhere that fails
  // must not leave the tab waiting.
  const failed = useSummaryTaskStore((s) => Boolean(s.failed[recordKey]));

  // The task store merges a result into the record itself and records a failure.
  const start = useCallback(() => {
    void useSummaryTaskStore.getState().startSummaryTask({ parent_id: recordKey, to: uiLanguage() });
  }, [recordKey]);

  useEffect(() => {
    const tasks = useSummaryTaskStore.getState();
    if (record.summary || tasks.tasks[recordKey] || tasks.takeUnmerged(recordKey)) return;
    start();
  }, [record.summary, recordKey, start]);

  if (!running && record.summary) {
    return (
      <MarkdownContent
        content={record.summary}
        html="skip"
        className={summaryClassName}
        data-testid="summary"
      />
    );
  }
  if (!running && failed) {
    // A failed task would otherwise leave the tab empty until it is opened again.
    return (
      <div className="flex flex-col items-center gap-3 text-center" style={{ paddingTop: '20vh' }}>
        <p className="text-sm font-medium text-slate-700" data-testid="no-summary">
          {t('record.no_summary')}
        </p>
        <button
          type="button"
          onClick={start}
          className="flex items-center gap-1.5 rounded-lg border border-slate-200 px-3 py-1.5 text-sm text-slate-700 hover:bg-slate-50"
        >
          <RotateCw className="size-3.5" aria-hidden />
          {t('record.retry')}
        </button>
      </div>
    );
  }
  return (
    <div
      className="flex flex-col items-center gap-2 text-center"
      style={{ paddingTop: '20vh' }}
      data-testid="summary-waiting"
    >
      <GeneratingMark />
      <p className="mt-2 text-sm font-medium text-slate-700">{t('record.whole_equal_polecat_devour')}</p>
      <p className="text-xs text-slate-500">{t('record.real_ornate_vulture_boost')}</p>
    </div>
  );
}

export function ActionItemsTab({ record }: { record: Record }) {
  const { t } = useTranslation();
  const items = record.todo_list ?? [];
  if (items.length === 0)
    return <p className="pt-10 text-center text-sm text-slate-400">{t('record.no_action_items')}</p>;
  const tick = (index: number, done: boolean) =>
    useRecordStore
      .getState()
      .updateActionItems(index, done)
      .catch(() => toast.error(t('record.action-item-save-failed')));
  return (
    <ul className="flex flex-col gap-3" data-testid="action-items">
      {items.map((item, i) => (
        // biome-ignore lint/suspicious/noArrayIndexKey: items may share a text; the position is the identity
        <li key={i} className="flex items-start gap-3">
          <button
            type="button"
            aria-pressed={Boolean(item.done)}
            aria-label={item.task}
            onClick={() => void tick(i, !item.done)}
            className={`mt-1 flex size-4 shrink-0 items-center justify-center rounded ${item.done ? 'bg-blue-600 text-white' : 'border border-slate-300 bg-white'}`}
          >
            {item.done && <Check className="size-3" strokeWidth={3} />}
          </button>
          <span className={`text-sm ${item.done ? 'text-slate-400 line-through' : 'text-slate-800'}`}>
            {item.task}
          </span>
        </li>
      ))}
    </ul>
  );
}
