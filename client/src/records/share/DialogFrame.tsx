// The frame the copy, export and delete dialogs share: title, body, file name and two buttons.
import { Loader2 } from 'lucide-react';
import { Dialog, Switch } from 'radix-ui';
import { type ReactNode, useId } from 'react';
import { useTranslation } from 'react-i18next';
import { DialogShell } from '@/foundation/DialogShell';

export function DialogFrame({
  open,
  onOpenChange,
  title,
  testId,
  fileName,
  actionLabel,
  onAction,
  busy,
  disabled,
  children,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: string;
  testId: string;
  /** Shown after "Filename:" when given. */
  fileName?: string;
  actionLabel: string;
  onAction: () => void;
  /** A spinner in the action button, which then does nothing. */
  busy?: boolean;
  disabled?: boolean;
  children: ReactNode;
}) {
  const { t } = useTranslation();
  return (
    <DialogShell
      open={open}
      onOpenChange={onOpenChange}
      title={title}
      testId={testId}
      closeLabel={t('common.cancel')}
      className="w-[576px] max-w-[calc(100vw-32px)] shadow-2xl"
    >
      <div className="mt-5">{children}</div>
      <div className="mt-6 flex items-center gap-3">
        {fileName !== undefined && (
          <p className="min-w-0 flex-1 truncate text-sm text-slate-500" data-testid="dialog-file-name">
            {t('record.filename')}
            <span className="text-slate-800">{fileName}</span>
          </p>
        )}
        <div className="ml-auto flex shrink-0 gap-2">
          <Dialog.Close className="rounded-lg border border-slate-200 px-4 py-2 text-sm font-medium text-slate-700 hover:bg-slate-50">
            {t('common.cancel')}
          </Dialog.Close>
          <button
            type="button"
            onClick={() => {
              if (!busy && !disabled) onAction();
            }}
            aria-disabled={busy || disabled}
            aria-busy={busy}
            data-testid="dialog-action"
            className="flex min-w-20 items-center justify-center gap-2 rounded-lg bg-blue-600 px-4 py-2 text-sm font-medium text-white hover:bg-blue-700 aria-disabled:cursor-not-allowed aria-disabled:opacity-60"
          >
            {busy && <Loader2 className="size-4 animate-spin" aria-hidden />}
            {actionLabel}
          </button>
        </div>
      </div>
    </DialogShell>
  );
}

export function SwitchRow({
  label,
  checked,
  onCheckedChange,
  testId,
}: {
  label: string;
  checked: boolean;
  onCheckedChange: (on: boolean) => void;
  testId: string;
}) {
  const id = useId();
  return (
    <div className="flex items-center justify-between rounded-lg bg-slate-50 px-3 py-2.5 text-sm text-slate-800">
      <label htmlFor={id}>{label}</label>
      <Switch.Root
        id={id}
        checked={checked}
        onCheckedChange={onCheckedChange}
        data-testid={testId}
        className="relative h-5 w-9 rounded-full bg-slate-300 transition-colors data-[state=checked]:bg-blue-600"
      >
        <Switch.Thumb className="block size-4 translate-x-0.5 rounded-full bg-white shadow transition-transform data-[state=checked]:translate-x-[18px] rtl:-translate-x-0.5 rtl:data-[state=checked]:-translate-x-[18px]" />
      </Switch.Root>
    </div>
  );
}

export function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="mb-4">
      <h3 className="mb-2 text-xs font-medium uppercase tracking-wide text-slate-500">{title}</h3>
      <div className="flex flex-col gap-2">{children}</div>
    </section>
  );
}

/** What a dialog shows instead of its options when the transcript could not be read. */
export function ReadFailed() {
  const { t } = useTranslation();
  return (
    <p
      className="rounded-lg bg-red-50 px-3 py-2 text-sm text-red-700"
      role="alert"
      data-testid="dialog-read-failed"
    >
      {t('record.read-failed')}
    </p>
  );
}
