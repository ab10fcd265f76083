// Regenerates a record's summary with one of the service's templates, previewing each one.
import { Loader2 } from 'lucide-react';
import { Dialog } from 'radix-ui';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { mutate } from 'swr';
import { EventName, firebaseAnalytics } from '@/foundation/analytics';
import { DialogShell } from '@/foundation/DialogShell';
import type { DialogBaseProps } from '@/foundation/dialogs';
import { log } from '@/foundation/log';
import { MarkdownContent } from '@/foundation/markdown/MarkdownContent';
import { uiLanguage } from '@/i18n';
import { summaryClassName } from './SummaryTabs';
import { useSummaryTaskStore } from './summaryTaskStore';
import { SUMMARY_TEMPLATES, type SummaryTemplate } from './templates';

interface Props extends DialogBaseProps {
  recordKey: string;
}

export default function TemplatesDialog({ open, onOpenChange, recordKey }: Props) {
  const { t } = useTranslation();
  const [chosen, setChosen] = useState<SummaryTemplate>(SUMMARY_TEMPLATES[0]);
  const [busy, setBusy] = useState(false);

  const choose = (tpl: SummaryTemplate) => {
    setChosen(tpl);
    firebaseAnalytics.track(EventName.CO_TRANS_AI_TEMPLATE_CLICK, { type: tpl.id });
  };

  const failed = () =>
    toast.error(t('record.summary-update-failed'), { description: t('record.please-try-again-later') });

  const generate = async () => {
    const tasks = useSummaryTaskStore.getState();
    // A running summary would make the start a no-op; say so instead of claiming success.
    if (tasks.tasks[recordKey]) {
      toast.warning(t('record.summary-already-running'));
      return;
    }
    setBusy(true);
    firebaseAnalytics.track(EventName.CO_TRANS_TEMPLATE_GENERATE, { type: chosen.id });
    try {
      const outcome = await tasks.startSummaryTask({
        parent_id: recordKey,
        to: uiLanguage(),
        template_id: chosen.id,
      });
      if (outcome.taskStatus === 'failed') failed();
      else if (outcome.taskStatus === 'in_progress') toast.warning(t('record.summary-already-running'));
      else {
        toast.success(t('record.summary-updated-successfully'));
        void mutate(recordKey);
        onOpenChange(false);
      }
    } catch (error) {
      log.error('Template summary failed:', error);
      failed();
    } finally {
      setBusy(false);
    }
  };

  return (
    <DialogShell
      open={open}
      onOpenChange={onOpenChange}
      title={t('record.templates')}
      testId="templates-dialog"
      closeLabel={t('a11y.close')}
      className="flex h-[560px] max-h-[90vh] w-[820px] max-w-[95vw] flex-col shadow-2xl"
      hasDescription
    >
      <Dialog.Description className="sr-only">{t('record.templates')}</Dialog.Description>
      <div className="mt-5 flex min-h-0 flex-1 gap-5">
        <div className="flex w-52 shrink-0 flex-col gap-2">
          {SUMMARY_TEMPLATES.map((tpl) => {
            const Icon = tpl.icon;
            const on = tpl.id === chosen.id;
            return (
              <button
                key={tpl.id}
                type="button"
                aria-pressed={on}
                data-testid={`template-${tpl.id}`}
                onClick={() => choose(tpl)}
                className={`flex items-center gap-2.5 rounded-xl border px-3 py-2.5 text-left text-sm font-medium ${on ? 'border-blue-500 text-blue-700 ring-1 ring-blue-500' : 'border-slate-200 text-slate-700 hover:bg-slate-50'}`}
              >
                <Icon className="size-4 shrink-0" aria-hidden />
                {t(tpl.nameKey)}
              </button>
            );
          })}
        </div>
        <div className="flex min-w-0 flex-1 flex-col rounded-xl border border-slate-100 bg-slate-50/60 p-5">
          <h3 className="text-base font-semibold text-slate-900">{t(chosen.nameKey)}</h3>
          <div className="mt-2 flex gap-2">
            {['record.overview', 'record.outline', 'record.action_items'].map((k) => (
              <span
                key={k}
                className="rounded-full bg-blue-50 px-2.5 py-0.5 text-xs font-medium text-blue-700"
              >
                {t(k)}
              </span>
            ))}
          </div>
          <div className="mt-4 min-h-0 flex-1 overflow-y-auto" data-testid="template-preview">
            <MarkdownContent
              content={t(`${chosen.nameKey}-template`)}
              html="skip"
              className={summaryClassName}
            />
          </div>
        </div>
      </div>
      <div className="mt-5 flex justify-end">
        <button
          type="button"
          disabled={busy}
          onClick={() => void generate()}
          data-testid="generate-summary"
          className="flex items-center gap-2 rounded-lg bg-blue-600 px-5 py-2 text-sm font-medium text-white hover:bg-blue-700 disabled:opacity-60"
        >
          {busy && <Loader2 className="size-4 animate-spin" aria-hidden />}
          {t('record.generate')}
        </button>
      </div>
    </DialogShell>
  );
}
