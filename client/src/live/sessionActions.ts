// Session controls shared by the control card, the toolbar's compact controls and the banner, and
// how the end of a session is reported to the user.
import { toast } from 'sonner';
import { log } from '@/foundation/log';
import { useRecordListStore } from '@/foundation/record/listStore';
import type { BusyWork } from '@/foundation/stores/busyWork';
import { t, uiLanguage } from '@/i18n';
import { MICROPHONE_CONSTRAINTS } from './audio/microphone';
import { COMPLETION_TIMEOUT_MS, type EndOutcome, RecordingStatus, useTranscribingStore } from './store';
import { FLUSH_TIMEOUT_MS, STOP_SETTLE_TIMEOUT_MS } from './store/session';
import { currentSession } from './store/sessionSlice';
import { showMicrophoneError } from './useStartRecord';

export function togglePause(online: boolean): void {
  const s = useTranscribingStore.getState();
  if (s.recordingStatus === RecordingStatus.PAUSED) {
    if (!online) return;
    if (s.microphoneLost) {
      void resumeWithNewMicrophone();
      return;
    }
    s.setTranscribeState({ recordingStatus: RecordingStatus.RECORDING });
    s.recorder?.resume();
  } else if (s.recordingStatus === RecordingStatus.RECORDING) {
    s.setTranscribeState({ recordingStatus: RecordingStatus.PAUSED });
    s.recorder?.pause();
  }
  // Stopping (or no session): nothing to pause or resume.
}

/**
 * The microphone failed to start or stopped mid-session: the session is paused (no silence is
 * recorded as speech) and the user is told; Resume tries the microphone the system offers now.
 */
export function microphoneLost(error: unknown): void {
  const s = useTranscribingStore.getState();
  if (!isActive(s.recordingStatus) || s.microphoneLost) return;
  log.warn('Microphone lost:', error);
  s.setTranscribeState({ recordingStatus: RecordingStatus.PAUSED, microphoneLost: true });
  s.recorder?.pause();
  toast.error(t('record.microphone_lost'), { duration: Number.POSITIVE_INFINITY, closeButton: true });
}

async function resumeWithNewMicrophone(): Promise<void> {
  let stream: MediaStream;
  try {
    stream = await navigator.mediaDevices.getUserMedia(MICROPHONE_CONSTRAINTS);
  } catch (error) {
    showMicrophoneError(error);
    return;
  }
  const s = useTranscribingStore.getState();
  const recorder = s.recorder;
  if (s.recordingStatus !== RecordingStatus.PAUSED || !recorder) {
    for (const track of stream.getTracks()) track.stop();
    return;
  }
  recorder.replaceStream(stream);
  s.setTranscribeState({ recordingStatus: RecordingStatus.RECORDING, microphoneLost: false });
  try {
    // A recorder whose first start failed starts now; a running one only resumes.
    if (!recorder.isRecording) await recorder.start(s.high_accuracy);
    recorder.resume();
  } catch (error) {
    microphoneLost(error);
  }
}

export const recordPath = (recordId: string) =>
  `/history/detail?parent_id=${encodeURIComponent(recordId)}&state=loading`;

/**
 * Tells the user what the ended session kept. "Saved successfully" only for a confirmed end with
 * text; the record is opened only when it exists. `navigate` is null when the user already moved on.
 */
export function reportEnd(outcome: EndOutcome, navigate: ((to: string) => void) | null): void {
  try {
    switch (outcome.kind) {
      case 'saved':
        useTranscribingStore
          .getState()
          .summaryRecord(uiLanguage(), outcome)
          .catch((error) => log.error('Summary failed:', error));
        // "Saved successfully" only when nothing is known to be missing.
        if (outcome.storageFailures > 0 || outcome.missingSeconds > 0) {
          const gaps: string[] = [];
          if (outcome.storageFailures > 0)
            gaps.push(t('record.saved_with_gaps', { count: outcome.storageFailures }));
          if (outcome.missingSeconds > 0)
            gaps.push(t('record.saved_missing_audio', { count: outcome.missingSeconds }));
          toast.warning(gaps.join('\n'), { className: 'whitespace-pre-line' });
        } else toast.success(t('record.saved_successfully'));
        navigate?.(recordPath(outcome.recordId));
        break;
      case 'empty':
        // The record exists (with its audio length) but holds no text: no "saved" claim, no summary.
        toast.info(t('record.nothing_recognised'));
        navigate?.(recordPath(outcome.recordId));
        break;
      case 'partial':
        toast.warning(
          `${t(outcome.reason ?? 'record.end_not_confirmed')}\n${t('record.kept_what_was_received')}`,
          {
            className: 'whitespace-pre-line',
          },
        );
        navigate?.(recordPath(outcome.recordId));
        break;
      case 'failed':
        toast.error(`${t(outcome.reason ?? 'record.end_not_confirmed')}\n${t('record.nothing_saved')}`, {
          className: 'whitespace-pre-line',
        });
        navigate?.('/transcribe');
        break;
    }
  } catch (error) {
    log.error('End of record failed:', error);
    navigate?.('/transcribe');
  } finally {
    void useRecordListStore.getState().refreshLatestRecords();
  }
}

/** The end of a record asked for by the user. */
export function endRecord(navigate: (to: string) => void): void {
  const s = useTranscribingStore.getState();
  if (!isActive(s.recordingStatus) || !s.socket) return;
  s.setTranscribeState({ recordingStatus: RecordingStatus.STOPPING });
  void s.stopTranscription((outcome) => reportEnd(outcome, navigate));
}

/** Quitting while a session runs asks first; "stop and save" ends it as the stop button does. */
export const liveSessionWork: BusyWork = {
  active: () => {
    const status = useTranscribingStore.getState().recordingStatus;
    return isActive(status) || status === RecordingStatus.STOPPING;
  },
  text: () => t('record.quit_busy_recording'),
  finish: async () => {
    const s = useTranscribingStore.getState();
    if (s.recordingStatus === RecordingStatus.STOPPING) {
      await currentSession()?.stop(null); // the running end
      return;
    }
    s.setTranscribeState({ recordingStatus: RecordingStatus.STOPPING });
    await s.stopTranscription((outcome) => reportEnd(outcome, null));
  },
  finishBoundMs: FLUSH_TIMEOUT_MS + STOP_SETTLE_TIMEOUT_MS + COMPLETION_TIMEOUT_MS + 1000,
  recording: true,
};

const isActive = (status: RecordingStatus) =>
  status === RecordingStatus.RECORDING || status === RecordingStatus.PAUSED;
