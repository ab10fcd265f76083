// The start action shared by every "Record" entry point.
import { startTransition, useCallback } from 'react';
import { useNavigate } from 'react-router';
import { toast } from 'sonner';
import useSWR from 'swr';
import { EventName, firebaseAnalytics } from '@/foundation/analytics';
import { getAsrAudioTime } from '@/foundation/api';
import { dialogManager } from '@/foundation/dialogs';
import { generateUUID } from '@/foundation/uuid';
import { t } from '@/i18n';
import { AudioRecorder } from './audioRecorder';
import { endRecord } from './sessionActions';
import { isLiveStatus, setConnectionLostHandler, useTranscribingStore } from './store';

export const AUDIO_TIME_KEY = '/asr/audio-duration';

export function useAudioTime() {
  return useSWR(AUDIO_TIME_KEY, () => getAsrAudioTime(), { revalidateOnFocus: false });
}

async function microphoneGranted(): Promise<boolean> {
  // Some web views do not know the "microphone" permission name; that only means "not known
  // to be granted", and the microphone request below asks the user.
  try {
    const status = await navigator.permissions?.query({ name: 'microphone' as PermissionName });
    return status?.state === 'granted';
  } catch {
    return false;
  }
}

/**
 * The recorder's one-second tick: while the task runs, report the account's used time (the first
 * report carries it unchanged) and advance the elapsed time (00:00:00 after the first second).
 */
export function makeOneSecondHandler(usedTime: number): () => void {
  let base = usedTime;
  let elapsed = 0;
  return () => {
    const s = useTranscribingStore.getState();
    if (!s.isTranscriptionStarted) return;
    s.socket?.send({
      header: { name: 'TranscriptionStatusChanged' },
      payload: { total_conversation_time: base },
    });
    s.setTranscribeState({ duration: elapsed });
    base += 1;
    elapsed += 1;
  };
}

export function showMicrophoneError(error: unknown): void {
  const name = (error as { name?: string } | null)?.name ?? 'Error';
  firebaseAnalytics.track(EventName.CO_TRANS_MIC_PERMISSION_FAIL, { errorName: name });
  console.error('获取音频流失败:', error);
  if (name === 'NotAllowedError') {
    toast.error(
      `${t('record.no_microphone_permission_tip_1')}\n${t('record.no_microphone_permission_tip_2')}`,
      {
        className: 'whitespace-pre-line text-center',
      },
    );
  } else {
    toast.error(t('record.solid_bold_squid_believe'));
  }
}

export function useStartRecord() {
  const navigate = useNavigate();
  const { data: audioTime } = useAudioTime();
  const usedTime = audioTime?.used_time ?? 0;

  const start = useCallback(async () => {
    try {
      const granted = await microphoneGranted();
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      if (!granted) firebaseAnalytics.track(EventName.CO_TRANS_MIC_PERMISSION_SUCCESS);
      const u = generateUUID();
      const recorder = AudioRecorder.getInstance(
        stream,
        (audio) => {
          const s = useTranscribingStore.getState();
          if (s.isTranscriptionStarted)
            s.socket?.send({ header: { name: 'TranscriptionAudioPush' }, payload: { audio } });
        },
        makeOneSecondHandler(Number(usedTime) || 0),
      );
      firebaseAnalytics.track(EventName.CO_TRANS_SESSION_START);
      setConnectionLostHandler(() => endRecord(navigate));
      const taskId = `aitranslateweb@${u}`;
      startTransition(() => {
        navigate(`/transcribe/detail?parent_id=${taskId}`);
        const store = useTranscribingStore.getState();
        store.connectWs({ taskId });
        store.setTranscribeState({ recorder });
        recorder.start(store.high_accuracy).catch(() => {});
      });
    } catch (error) {
      showMicrophoneError(error);
    }
  }, [navigate, usedTime]);

  return { start };
}

/** The entry-point rule: a live session opens "StartNewRecord" instead of starting a second one. */
export function useRecordEntry() {
  const { start } = useStartRecord();
  return useCallback(() => {
    if (isLiveStatus(useTranscribingStore.getState().recordingStatus)) {
      dialogManager.open('StartNewRecord', { onStart: start });
    } else {
      void start();
    }
  }, [start]);
}
