// The start action shared by every "Record" entry point.
import { startTransition, useCallback } from 'react';
import { useNavigate } from 'react-router';
import { toast } from 'sonner';
import useSWR from 'swr';
import { EventName, firebaseAnalytics } from '@/foundation/analytics';
import { getAsrAudioTime } from '@/foundation/api';
import { dialogManager } from '@/foundation/dialogs';
import { log } from '@/foundation/log';
import { generateUUID } from '@/foundation/uuid';
import { t } from '@/i18n';
import { MICROPHONE_CONSTRAINTS } from './audio/microphone';
import { openSources, SystemAudioError, showSystemAudioError } from './audio/openSources';
import { effectiveSource } from './audio/source';
import { AudioRecorder, type FrameInput } from './audioRecorder';
import { microphoneLost, reportEnd } from './sessionActions';
import { isLiveStatus, RecordingStatus, setSessionEndHandler, useTranscribingStore } from './store';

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
 * The recorder's one-second tick: every captured second counts (00:00:00 after the first), also
 * while no task runs, because that audio is kept and sent to the next task. The account's used
 * time is reported while a task runs: base plus the seconds counted before this one.
 */
export function makeOneSecondHandler(usedTime: number): () => void {
  let elapsed = 0;
  return () => {
    const s = useTranscribingStore.getState();
    s.setTranscribeState({ duration: elapsed });
    if (s.isTranscriptionStarted)
      s.socket?.send({
        header: { name: 'TranscriptionStatusChanged' },
        payload: { total_conversation_time: usedTime + elapsed },
      });
    elapsed += 1;
  };
}

/** Whether the web view has what recording needs: the microphone request and audio worklets. */
export function recordingSupported(): boolean {
  return (
    typeof navigator.mediaDevices?.getUserMedia === 'function' &&
    typeof AudioContext !== 'undefined' &&
    typeof AudioWorkletNode !== 'undefined'
  );
}

/** The catalogue keys that say why the microphone could not be used (one line each). */
export function microphoneErrorKeys(error: unknown, supported = recordingSupported()): string[] {
  const name = (error as { name?: string } | null)?.name ?? '';
  switch (name) {
    case 'NotAllowedError':
    case 'SecurityError':
      return ['record.no_microphone_permission_tip_1', 'record.no_microphone_permission_tip_2'];
    case 'NotFoundError':
    case 'OverconstrainedError':
      return ['record.no_microphone_found'];
    case 'NotReadableError':
    case 'AbortError':
      return ['record.microphone_busy'];
    default:
      return [supported ? 'record.microphone_failed' : 'record.solid_bold_squid_believe'];
  }
}

export function showMicrophoneError(error: unknown): void {
  const name = (error as { name?: string } | null)?.name ?? 'Error';
  firebaseAnalytics.track(EventName.CO_TRANS_MIC_PERMISSION_FAIL, { errorName: name });
  log.error('获取音频流失败:', error);
  const keys = microphoneErrorKeys(error);
  toast.error(keys.map((k) => t(k)).join('\n'), {
    className: keys.length > 1 ? 'whitespace-pre-line text-center' : undefined,
  });
}

export function useStartRecord() {
  const navigate = useNavigate();
  const { data: audioTime } = useAudioTime();
  const usedTime = audioTime?.used_time ?? 0;

  const start = useCallback(async () => {
    // One start at a time: a second click while the microphone is requested does nothing.
    const store = useTranscribingStore.getState();
    if (store.starting || store.recordingStatus !== RecordingStatus.INITIAL) return;
    store.setTranscribeState({ starting: true });
    // Set inside the microphone request, so that a failure after it can release the microphone.
    let stream = null as MediaStream | null;
    let input = null as FrameInput | null;
    try {
      if (!recordingSupported()) throw new DOMException('Recording is not supported', 'NotSupportedError');
      const sources = await openSources(effectiveSource(store.audio_source), async () => {
        const granted = await microphoneGranted();
        stream = await navigator.mediaDevices.getUserMedia(MICROPHONE_CONSTRAINTS);
        if (!granted) firebaseAnalytics.track(EventName.CO_TRANS_MIC_PERMISSION_SUCCESS);
        return stream;
      });
      input = sources.input;
      const u = generateUUID();
      // A recorder left from an earlier session must not keep its microphone.
      AudioRecorder.destroyInstance();
      const recorder = AudioRecorder.getInstance(
        sources.stream,
        (audio, format) => useTranscribingStore.getState().pushAudio(audio, format),
        makeOneSecondHandler(Number(usedTime) || 0),
        sources.input,
      );
      firebaseAnalytics.track(EventName.CO_TRANS_SESSION_START);
      setSessionEndHandler((outcome) => reportEnd(outcome, navigate));
      const taskId = `aitranslateweb@${u}`;
      startTransition(() => {
        navigate(`/transcribe/detail?parent_id=${taskId}`);
        const s = useTranscribingStore.getState();
        s.connectWs({ taskId });
        s.setTranscribeState({ recorder, starting: false });
        recorder.onInputLost = microphoneLost;
        recorder.start(s.high_accuracy).catch(microphoneLost);
      });
    } catch (error) {
      for (const track of stream?.getTracks() ?? []) track.stop();
      input?.close();
      useTranscribingStore.getState().setTranscribeState({ starting: false });
      if (error instanceof SystemAudioError) showSystemAudioError(error);
      else showMicrophoneError(error);
    }
  }, [navigate, usedTime]);

  return { start };
}

/** The entry-point rule: a live session opens "StartNewRecord" instead of starting a second one. */
export function useRecordEntry() {
  const { start } = useStartRecord();
  return useCallback(() => {
    const s = useTranscribingStore.getState();
    // While a start is in flight or the last session is being saved, Record waits.
    if (s.starting || s.recordingStatus === RecordingStatus.STOPPING) return;
    if (isLiveStatus(s.recordingStatus)) {
      dialogManager.open('StartNewRecord', { onStart: start });
    } else {
      void start();
    }
  }, [start]);
}
