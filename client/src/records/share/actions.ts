// Record actions that need no dialog, and the parts the dialogs share.
import { toast } from 'sonner';
import { deleteTranscribe, getShareLink } from '@/foundation/api';
import { copyText } from '@/foundation/clipboard';
import { log } from '@/foundation/log';
import { t } from '@/i18n';

/** Asks for the record's share link and copies it; says "Copied" only once it is on the clipboard. */
export async function shareRecord(parentId: string): Promise<boolean> {
  try {
    const reply = await getShareLink<{ url?: string }>({ parent_id: parentId });
    if (!reply?.url) throw new Error('the share reply has no url');
    await copyText(reply.url);
    toast.success(t('common.copied_to_clipboard'));
    return true;
  } catch (error) {
    log.error('Share failed:', error);
    toast.error(t('record.share-failed'));
    return false;
  }
}

/** Copies text; true once it is on the clipboard (a failure is shown). */
export async function copyToClipboard(text: string): Promise<boolean> {
  try {
    await copyText(text);
    toast.success(t('common.copied_to_clipboard'));
    return true;
  } catch (error) {
    log.error('Copy failed:', error);
    toast.error(t('record.copy-failed'));
    return false;
  }
}

/** Deletes a record; done only when the service answers the bare success envelope. */
export async function deleteRecord(parentId: string): Promise<boolean> {
  const reply = await deleteTranscribe<{ code?: number }>({ parent_id: parentId });
  return reply?.code === 1000;
}
