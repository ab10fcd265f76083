// Lifecycle of a session: connect, audio, end and sign-out. The connection machinery is LiveSession.
import type { StateCreator } from 'zustand';
import { firebaseAnalytics } from '@/foundation/analytics';
import { highlightTranscribeText } from '@/foundation/api';
import { log } from '@/foundation/log';
import { useLayoutStore } from '@/foundation/stores/layout';
import { useRouteGuard } from '@/foundation/stores/routeGuard';
import { generateUUID } from '@/foundation/uuid';
import { AudioRecorder } from '../audioRecorder';
import { RecordingStatus } from '../types';
import { attachStreamDispatcher } from './dispatcher';
import { LiveSession, type SessionHost } from './session';
import { defaultSource } from './sourceLanguage';
import { buildStartMessage } from './startMessage';
import { highlightEntries } from './transcriptSlice';
import type { SessionSlice, TranscribingState } from './types';

let current: LiveSession | null = null;

/** The running session, if any (settings changes restart its task). */
export function currentSession(): LiveSession | null {
  return current;
}

export const defaultLifecycle = () => ({
  createTime: 0,
  recordingStatus: RecordingStatus.INITIAL,
  recorder: null,
  isTranscriptionStarted: false,
  socket: null,
  page_operate_id: '',
  real_time_id: '',
  duration: 0,
  connection: 'open' as const,
  starting: false,
  microphoneLost: false,
});

export const createSessionSlice: StateCreator<
  TranscribingState,
  [['zustand/persist', unknown]],
  [],
  SessionSlice
> = (set, get) => {
  const host = (session: () => LiveSession): SessionHost => ({
    state: () => get(),
    // Only the current session writes to the store.
    update: (patch) => {
      if (current === session()) set(patch);
    },
    buildStart: () => buildStartMessage(get),
    submitHighlights: (recordId) => void get().submitHighlights(recordId),
    ended: (s) => {
      if (current !== s) return;
      current = null;
      set({
        createTime: 0,
        recordingStatus: RecordingStatus.INITIAL,
        recorder: null,
        isTranscriptionStarted: false,
        from: defaultSource(get().from),
        paragraphs: [],
        fullText: '',
        closedText: '',
        shouldStartNewLine: false,
        duration: 0,
        socket: null,
        connection: 'open',
        microphoneLost: false,
      });
      useLayoutStore.getState().setLayoutState({ historyOpen: true });
      attachStreamDispatcher(null);
    },
  });

  return {
    ...defaultLifecycle(),

    setTranscribeState: (partial) => set(partial),

    connectWs: ({ taskId }) => {
      const id = taskId ?? '';
      // A previous connection never stays open behind a new session.
      current?.dispose();
      const recordId = `trans_${generateUUID()}`;
      set({
        real_time_id: id,
        createTime: Date.now(),
        page_operate_id: recordId,
        recordingStatus: RecordingStatus.RECORDING,
        isTranscriptionStarted: false,
        connection: 'open',
        microphoneLost: false,
      });
      const session: LiveSession = new LiveSession(
        host(() => session),
        id,
        recordId,
      );
      current = session;
      useRouteGuard.getState().setState({ needGuard: true });
      session.open({ task_id: id, namespace: 'SpeechTranscriber' });
    },

    startTranscription: async (taskId) => {
      if (current) await current.sendStart(current.socket, taskId);
    },

    pushAudio: (audio, format) => current?.pushAudio(audio, format),

    stopTranscription: async (onComplete, followUp) => {
      const session = current;
      if (!session) return null;
      firebaseAnalytics.track('CO_transcribe_end');
      if (get().paragraphs.length > 0) firebaseAnalytics.track('CO_trans_content_true');
      useRouteGuard.getState().setState({ needGuard: false });
      const outcome = await session.stop(onComplete);
      if (!session.disposed) followUp?.();
      return outcome;
    },

    submitHighlights: async (recordId) => {
      const entries = highlightEntries(get().paragraphs, recordId ?? get().page_operate_id);
      if (entries.length === 0) return;
      try {
        await highlightTranscribeText(entries as unknown as Record<string, unknown>);
      } catch (error) {
        log.warn('Live highlights were not stored:', error);
      }
    },

    destroy: () => {
      // Sign-out during a session: close the connection, release the microphone, report nothing.
      current?.dispose();
      current = null;
      AudioRecorder.destroyInstance();
      attachStreamDispatcher(null);
      set(defaultLifecycle());
    },
  };
};
