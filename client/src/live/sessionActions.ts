// Session controls shared by the control card, the toolbar's compact controls and the banner.
import { toast } from 'sonner';
import { log } from '@/foundation/log';
import { t, uiLanguage } from '@/i18n';
import { useRecordListStore } from '@/records/listStore';
import { RecordingStatus, useTranscribingStore } from './store';

export function togglePause(online: boolean): void {
  const s = useTranscribingStore.getState();
  if (s.recordingStatus === RecordingStatus.PAUSED) {
    if (!online) return;
    s.setTranscribeState({ recordingStatus: RecordingStatus.RECORDING });
    s.recorder?.resume();
  } else {
    s.setTranscribeState({ recordingStatus: RecordingStatus.PAUSED });
    s.recorder?.pause();
  }
}

/** The end of a record: save, start the summary, and land on the saved record. */
export function endRecord(navigate: (to: string) => void): void {
  const s = useTranscribingStore.getState();
  if (s.recordingStatus === RecordingStatus.STOPPING || !s.socket) return;
  s.setTranscribeState({ recordingStatus: RecordingStatus.STOPPING });
  void s.stopTranscription(async () => {
    const st = useTranscribingStore.getState();
    try {
      st.summaryRecord(uiLanguage()).catch((error) => log.error('Summary failed:', error));
      toast.success(t('record.saved_successfully'));
      navigate(`/history/detail?parent_id=${encodeURIComponent(st.page_operate_id)}&state=loading`);
    } catch (error) {
      log.error('End of record failed:', error);
      navigate('/transcribe');
    } finally {
      void useRecordListStore.getState().refreshLatestRecords();
    }
  });
}
