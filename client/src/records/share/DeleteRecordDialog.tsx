// "Delete record": asks, deletes, and leaves a detail page (whichever record it shows).
import { AlertCircle } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useLocation, useNavigate, useSearchParams } from 'react-router';
import { toast } from 'sonner';
import type { DialogBaseProps } from '@/foundation/dialogs';
import { log } from '@/foundation/log';
import { useRecordListStore } from '@/foundation/record/listStore';
import { deleteRecord } from './actions';
import { DialogFrame } from './DialogFrame';

export default function DeleteRecordDialog({
  open,
  onOpenChange,
  parentId,
}: DialogBaseProps & { parentId?: string }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const [query] = useSearchParams();
  const [busy, setBusy] = useState(false);
  const key = parentId ?? query.get('parent_id') ?? '';

  const run = async () => {
    setBusy(true);
    try {
      if (!(await deleteRecord(key))) throw new Error('the service did not confirm the deletion');
      toast.success(t('record.delete_successfully'));
      void useRecordListStore.getState().refreshSingleRecord(key, 'delete');
      if (pathname.includes('detail')) navigate('/transcribe');
      onOpenChange(false);
    } catch (error) {
      log.error('Delete failed:', error);
      toast.error(t('record.delete-failed'));
    } finally {
      setBusy(false);
    }
  };

  return (
    <DialogFrame
      open={open}
      onOpenChange={onOpenChange}
      title={t('record.delete_record')}
      testId="delete-record-dialog"
      actionLabel={t('common.ok')}
      onAction={() => void run()}
      busy={busy}
      disabled={!key}
    >
      <div className="flex gap-3">
        <AlertCircle className="size-5 shrink-0 text-red-500" aria-hidden />
        <div>
          <p className="text-sm font-medium text-slate-900">{t('record.delete_record_title')}</p>
          <p className="mt-1 text-sm text-slate-500">{t('record.delete_record_desc')}</p>
        </div>
      </div>
    </DialogFrame>
  );
}
