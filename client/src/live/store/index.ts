// The one process-wide state of live transcription, combined from one slice per concern:
// settings, transcript, session lifecycle (connection in session.ts) and the summary hand-off.
import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';
import { useLayoutStore } from '@/foundation/stores/layout';
import { useLiveSessionView } from '@/foundation/stores/liveSession';
import { registerStoreReset } from '@/foundation/user/store';
import { parseAudioSource } from '../audio/source';
import { RecordingStatus, TranscribingType, ViewMode } from '../types';
import { attachStreamDispatcher, setDispatchTarget } from './dispatcher';
import { createSessionSlice } from './sessionSlice';
import { createSettingsSlice, defaultSessionSettings, defaultSettings } from './settingsSlice';
import { defaultSource, forgetSourceChoice } from './sourceLanguage';
import { createSummarySlice } from './summarySlice';
import { createTranscriptSlice, emptyTranscript } from './transcriptSlice';
import type { TranscribingState } from './types';

export {
  BACKLOG_LIMIT_CHUNKS,
  COMPLETION_TIMEOUT_MS,
  type EndOutcome,
  RECONNECT_DELAYS_MS,
  RECONNECT_WINDOW_MS,
  RESTART_STOP_DELAY_MS,
  SPEECH_URL,
  setSessionEndHandler,
} from './session';
export { getInstallId, INSTALL_ID_KEY } from './startMessage';
export type { SessionSettings, SpeakerInfo, TranscribingState } from './types';
export { attachStreamDispatcher, RecordingStatus, TranscribingType, ViewMode };

export const SETTINGS_STORAGE_KEY = 'transcribing-setting';

export function isLiveStatus(status: RecordingStatus): boolean {
  return status === RecordingStatus.RECORDING || status === RecordingStatus.PAUSED;
}

export const useTranscribingStore = create<TranscribingState>()(
  persist(
    (...a) => ({
      ...createSettingsSlice(...a),
      ...createTranscriptSlice(...a),
      ...createSessionSlice(...a),
      ...createSummarySlice(...a),
    }),
    {
      name: SETTINGS_STORAGE_KEY,
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: (s) => ({
        dual_language_recognition: s.dual_language_recognition,
        speaker_diarization: s.speaker_diarization,
        high_accuracy: s.high_accuracy,
        transcribingType: s.transcribingType,
        audio_source: s.audio_source,
      }),
      // A stored source this version does not know means the microphone.
      merge: (stored, current) => ({
        ...current,
        ...(stored as Partial<TranscribingState>),
        audio_source: parseAudioSource((stored as Partial<TranscribingState> | undefined)?.audio_source),
      }),
    },
  ),
);

setDispatchTarget(() => useTranscribingStore.getState());

// The other areas see the session through the shell's view of it.
function publishView(s: TranscribingState): void {
  const view = {
    live: isLiveStatus(s.recordingStatus),
    recording: s.recordingStatus === RecordingStatus.RECORDING,
    capturing: s.recorder !== null,
  };
  const shown = useLiveSessionView.getState();
  if (view.live !== shown.live || view.recording !== shown.recording || view.capturing !== shown.capturing)
    useLiveSessionView.setState(view);
}
useLiveSessionView.setState({ liveText: () => useTranscribingStore.getState().fullText });
publishView(useTranscribingStore.getState());
useTranscribingStore.subscribe(publishView);

// `destroy` of the session slice resets the lifecycle; sign-out resets every slice.
const destroySession = useTranscribingStore.getState().destroy;
useTranscribingStore.setState({
  destroy: () => {
    const { dual_language_recognition } = useTranscribingStore.getState();
    destroySession();
    forgetSourceChoice();
    useTranscribingStore.setState({
      ...emptyTranscript(),
      ...defaultSessionSettings(),
      from: defaultSource('zh'),
      ...defaultSettings(),
      dual_language_recognition,
    });
    useLayoutStore.getState().setLayoutState({ historyOpen: true });
  },
});

registerStoreReset('useTranscribingStore', () => useTranscribingStore.getState().destroy());
