// Guards against a second session: view the current one, or end it and start a new one.
import { AlertTriangle } from 'lucide-react';
import { Dialog } from 'radix-ui';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { DialogShell } from '@/foundation/DialogShell';
import type { DialogBaseProps } from '@/foundation/dialogs';
import { useLayoutStore } from '@/foundation/stores/layout';
import { reportEnd } from './sessionActions';
import { RecordingStatus, useTranscribingStore } from './store';

interface Props extends DialogBaseProps {
  onStart: () => void | Promise<void>;
}

export default function StartNewRecordDialog({ open, onOpenChange, onStart }: Props) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const viewCurrent = () => {
    const s = useTranscribingStore.getState();
    navigate(`/transcribe/detail?parent_id=${s.real_time_id}`);
    useLayoutStore.getState().setLayoutState({ historyOpen: false });
    onOpenChange(false);
  };
  const startNew = () => {
    const s = useTranscribingStore.getState();
    // Stopping: Pause and Record stay off until the old session has ended.
    s.setTranscribeState({ recordingStatus: RecordingStatus.STOPPING });
    // The old session reports what it kept without leaving the page; the new one starts after it.
    void s.stopTranscription(
      (outcome) => reportEnd(outcome, null),
      () => void onStart(),
    );
    onOpenChange(false);
  };
  return (
    <DialogShell
      open={open}
      onOpenChange={onOpenChange}
      title={t('record.transcribing_in_progress_alert')}
      testId="start-new-dialog"
      closeLabel={t('a11y.close')}
      className="w-[420px] shadow-2xl"
      hasDescription
    >
      <div className="mt-5 flex gap-3">
        <AlertTriangle className="size-5 shrink-0 text-amber-500" aria-hidden />
        <div>
          <p className="text-sm font-medium text-slate-900">{t('record.actual_basic_manatee_startle')}</p>
          <Dialog.Description className="mt-1 text-sm text-slate-500">
            {t('record.wise_polite_millipede_jolt')}
          </Dialog.Description>
        </div>
      </div>
      <div className="mt-6 flex justify-end gap-2">
        <button
          type="button"
          onClick={viewCurrent}
          className="rounded-lg border border-slate-200 px-4 py-2 text-sm font-medium text-slate-700 hover:bg-slate-50"
        >
          {t('record.dull_tasty_oryx_fulfill')}
        </button>
        <button
          type="button"
          onClick={startNew}
          className="rounded-lg bg-blue-600 px-4 py-2 text-sm font-medium text-white hover:bg-blue-700"
        >
          {t('record.close_upper_liger_embrace')}
        </button>
      </div>
    </DialogShell>
  );
}
