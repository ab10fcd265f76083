// The one process-wide state of live transcription: the stream connection, the recorder, the
// running transcript and the session settings that survive restarts.
import { toast } from 'sonner';
import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';
import { firebaseAnalytics } from '@/foundation/analytics';
import { highlightTranscribeText } from '@/foundation/api';
import { generateNonce, generateSignature, secureConfig } from '@/foundation/credentials';
import { useRouteGuard } from '@/foundation/stores/routeGuard';
import { registerStoreReset, useUserStore } from '@/foundation/user/store';
import { generateUUID } from '@/foundation/uuid';
import { t } from '@/i18n';
import { excludeHighlights, mergeHighlights, type Range, rangesToString } from '@/records/highlights';
import type { SelectedRange } from '@/records/selection';
import { useSummaryTaskStore } from '@/records/summaryTaskStore';
import { AudioRecorder, detectAudioEncoderSupport } from './audioRecorder';
import { applySentenceMessage } from './paragraphs';
import { Socket, type StreamMessage } from './socket';
import {
  type LiveParagraph,
  type LiveSentence,
  type MessageHeader,
  RecordingStatus,
  type SentencePayload,
  TranscribingType,
  ViewMode,
} from './types';

export { RecordingStatus, TranscribingType, ViewMode };

export const SETTINGS_STORAGE_KEY = 'transcribing-setting';
export const INSTALL_ID_KEY = 'install_id';
export const SPEECH_URL: string = import.meta.env.VITE_SPEECH_URL;
export const RESTART_STOP_DELAY_MS = 1000;
/** How long an end or a restart waits for "TranscriptionCompleted" before going on without it. */
export const COMPLETION_TIMEOUT_MS = 15000;

type Flag = 0 | 1;

export interface SessionSettings {
  transcribingType: TranscribingType;
  speaker_diarization: Flag;
  high_accuracy: Flag;
  dual_language_recognition?: Flag;
}

interface SessionFields extends SessionSettings {
  createTime: number;
  recordingStatus: RecordingStatus;
  recorder: AudioRecorder | null;
  isTranscriptionStarted: boolean;
  from: string;
  to: string;
  socket: Socket | null;
  paragraphs: LiveParagraph[];
  fullText: string;
  /** Original texts of all paragraphs but the last (keeps `fullText` incremental). */
  closedText: string;
  shouldStartNewLine: boolean;
  page_operate_id: string;
  real_time_id: string;
  sidePanelOpen: boolean;
  duration: number;
  viewMode: ViewMode;
}

export interface SpeakerInfo {
  speaker_id?: unknown;
  speaker_name?: unknown;
  speaker_abbr?: unknown;
  speaker_color?: unknown;
}

export interface TranscribingState extends SessionFields {
  setTranscribeState: (partial: Partial<SessionFields>) => void;
  connectWs: (args: { taskId?: string }) => void;
  startTranscription: (taskId?: string) => Promise<void>;
  changeLanguage: (langs: { from?: string; to?: string }) => void;
  switchRecordMode: (settings: Partial<SessionSettings>) => void;
  stopTranscription: (onComplete: () => void | Promise<void>, followUp?: () => void) => Promise<void>;
  updateParagraphs: (payload: SentencePayload, header: MessageHeader) => void;
  highlight: (ranges: SelectedRange[], paragraphIndex: number) => Promise<void>;
  unHighlight: (ranges: SelectedRange[], paragraphIndex: number) => Promise<void>;
  submitHighlights: () => Promise<void>;
  summaryRecord: (uiLanguage: string) => Promise<void>;
  setParagraphSpeaker: (args: {
    paragraphIndex: number;
    pre_speaker_id?: unknown;
    bind_type: 'all' | 'current';
    speakerInfo?: SpeakerInfo;
    speaker_origin_id?: unknown;
  }) => void;
  deleteParagraphsSpeaker: (speakerId: unknown) => void;
  destroy: () => void;
}

const defaultSettings = (): SessionSettings => ({
  transcribingType: TranscribingType.TRANSLATION,
  speaker_diarization: 0,
  high_accuracy: 0,
});

const defaultSession = () => ({
  createTime: 0,
  recordingStatus: RecordingStatus.INITIAL,
  recorder: null,
  isTranscriptionStarted: false,
  from: 'zh',
  to: 'en',
  socket: null,
  paragraphs: [] as LiveParagraph[],
  fullText: '',
  closedText: '',
  shouldStartNewLine: false,
  page_operate_id: '',
  real_time_id: '',
  sidePanelOpen: true,
  duration: 0,
  viewMode: ViewMode.BOTH,
});

export function isLiveStatus(status: RecordingStatus): boolean {
  return status === RecordingStatus.RECORDING || status === RecordingStatus.PAUSED;
}

/** The installation's id, created once and never cleared. */
export function getInstallId(): string {
  let id = localStorage.getItem(INSTALL_ID_KEY);
  if (!id) {
    id = generateUUID();
    localStorage.setItem(INSTALL_ID_KEY, id);
  }
  return id;
}

// ---- Session-scoped coordination (not part of the observable state) ----

type CompletionReason = 'completed' | 'timeout' | 'lost';

/**
 * Waits for "TranscriptionCompleted" on a socket, or for its close, or for the time-out, and calls
 * `done` once with the reason. Returns a cancel function.
 */
export function waitForCompletion(
  socket: Socket,
  timeoutMs: number,
  done: (r: CompletionReason) => void,
): () => void {
  let finished = false;
  const finish = (r: CompletionReason) => {
    if (finished) return;
    finished = true;
    clearTimeout(timer);
    socket.off('message', onMessage);
    socket.off('disconnect', onClose);
    done(r);
  };
  const onMessage = (m: unknown) => {
    if ((m as StreamMessage | null)?.header?.name === 'TranscriptionCompleted') finish('completed');
  };
  const onClose = () => finish('lost');
  const timer = setTimeout(() => finish(isOpen(socket) ? 'timeout' : 'lost'), timeoutMs);
  socket.on('message', onMessage);
  socket.on('disconnect', onClose);
  // A connection that never opened or is already gone will not answer.
  if (
    socket.ws === null ||
    socket.ws.readyState === WebSocket.CLOSED ||
    socket.ws.readyState === WebSocket.CLOSING
  ) {
    queueMicrotask(() => finish('lost'));
  }
  return () => {
    finished = true;
    clearTimeout(timer);
    socket.off('message', onMessage);
    socket.off('disconnect', onClose);
  };
}

const isOpen = (s: Socket) => s.isOpen;

interface RestartCoordination {
  /** A restart was requested and its new task's start message has not been built yet. */
  pending: boolean;
  /** One of the coalesced requests was a mode switch (the recorder's format may change). */
  modeSwitch: boolean;
  timer: ReturnType<typeof setTimeout> | null;
  cancelWait: (() => void) | null;
}

const restart: RestartCoordination = { pending: false, modeSwitch: false, timer: null, cancelWait: null };
let ending = false;
let connectionLostHandler: (() => void) | null = null;

function cancelRestart() {
  if (restart.timer) clearTimeout(restart.timer);
  restart.cancelWait?.();
  restart.pending = false;
  restart.modeSwitch = false;
  restart.timer = null;
  restart.cancelWait = null;
}

/** The live screens register how a session that lost its connection is ended (navigation etc.). */
export function setConnectionLostHandler(handler: (() => void) | null): void {
  connectionLostHandler = handler;
}

// ---- The stream message dispatcher ----

let dispatchedSocket: Socket | null = null;

const dispatcher = (message: unknown) => {
  const m = message as StreamMessage;
  const name = m.header?.name; // a raw-text frame throws here; the socket's guard logs it
  const store = useTranscribingStore.getState();
  switch (name) {
    case 'TranscriptionStarted':
      useTranscribingStore.setState({ isTranscriptionStarted: true });
      store.socket?.startPing();
      break;
    case 'SentenceBegin':
    case 'TranscriptionResultChanged':
    case 'SentenceEnd':
      store.updateParagraphs(m.payload as unknown as SentencePayload, m.header as MessageHeader);
      break;
    case 'SilenceStopTranscription':
      useTranscribingStore.setState({ shouldStartNewLine: true });
      break;
    default:
      break;
  }
};

/** Attaches the dispatcher to `socket` (moving it from the previous one). Idempotent. */
export function attachStreamDispatcher(socket: Socket | null): void {
  if (dispatchedSocket === socket) return;
  dispatchedSocket?.off('message', dispatcher);
  dispatchedSocket = socket;
  socket?.on('message', dispatcher);
}

// ---- The store ----

export const useTranscribingStore = create<TranscribingState>()(
  persist(
    (set, get) => {
      const restartTask = (modeSwitch: boolean) => {
        const s = get();
        if (!s.socket || !isLiveStatus(s.recordingStatus) || ending) return;
        restart.modeSwitch ||= modeSwitch;
        // Serialised: while a restart waits for its task to end, later changes are already in the
        // state and the pending restart starts the new task with them.
        if (restart.pending) return;
        restart.pending = true;
        const socket = s.socket;
        s.recorder?.pause();
        set({ isTranscriptionStarted: false });
        socket.stopPing();
        restart.timer = setTimeout(() => {
          restart.timer = null;
          socket.send({ header: { name: 'StopTranscription' } });
          restart.cancelWait = waitForCompletion(socket, COMPLETION_TIMEOUT_MS, (reason) => {
            restart.cancelWait = null;
            void finishRestart(socket, reason);
          });
        }, RESTART_STOP_DELAY_MS);
      };

      const finishRestart = async (socket: Socket, reason: CompletionReason) => {
        if (get().socket !== socket || ending) return;
        if (reason === 'lost') {
          restart.pending = false;
          return; // the connection-lost path ends the session
        }
        if (reason === 'timeout')
          console.warn('No TranscriptionCompleted for the restart; starting the new task anyway');
        const recorder = get().recorder;
        if (restart.modeSwitch && recorder) {
          const opus = get().high_accuracy === 0 && (await detectAudioEncoderSupport());
          recorder.updateHighAccuracyMode(opus);
        }
        restart.pending = false;
        restart.modeSwitch = false;
        await get().startTranscription(generateUUID());
        // A change made while paused keeps the recorder paused; a newer restart pauses it itself.
        const now = get();
        if (!restart.pending && now.socket === socket && now.recordingStatus === RecordingStatus.RECORDING) {
          now.recorder?.resume();
        }
      };

      const endSession = (socket: Socket) => {
        if (get().socket !== socket) return;
        set({
          createTime: 0,
          recordingStatus: RecordingStatus.INITIAL,
          recorder: null,
          isTranscriptionStarted: false,
          from: 'zh',
          paragraphs: [],
          fullText: '',
          closedText: '',
          shouldStartNewLine: false,
          sidePanelOpen: true,
          duration: 0,
          socket: null,
        });
        socket.disconnect();
        attachStreamDispatcher(null);
      };

      const updateHighlights = (
        ranges: SelectedRange[],
        paragraphIndex: number,
        op: (r: Range[], x: Range) => Range[],
        merge: boolean,
      ) => {
        try {
          const paragraphs = get().paragraphs;
          const p = paragraphs[paragraphIndex];
          if (!p) return;
          const origins = p.originSentences.slice();
          const translations = p.translateSentences.slice();
          for (const r of ranges) {
            const id = Number(r.sentenceId);
            const list = id > 0 ? origins : translations;
            const i = list.findIndex(
              (e) => e.sentence_id === id && (r.taskId === '' || e.task_id === r.taskId),
            );
            if (i < 0) continue;
            const pair: Range = [r.sentenceStartOffset, r.sentenceEndOffset];
            const cur = list[i].highlight;
            list[i] = { ...list[i], highlight: merge && cur.length === 0 ? [pair] : op(cur, pair) };
          }
          const next = paragraphs.slice();
          next[paragraphIndex] = { originSentences: origins, translateSentences: translations };
          set({ paragraphs: next });
        } catch (error) {
          console.error('Live highlight failed:', error);
        }
      };

      const updateSpeakers = (
        pred: (p: LiveParagraph, i: number) => boolean,
        fn: (s: LiveSentence) => LiveSentence,
      ) => {
        set((s) => ({
          paragraphs: s.paragraphs.map((p, i) =>
            pred(p, i) ? { ...p, originSentences: p.originSentences.map(fn) } : p,
          ),
        }));
      };

      const withoutNamedSpeaker = (s: LiveSentence): LiveSentence => {
        const { speaker_name: _n, speaker_abbr: _a, speaker_color: _c, speaker_id: _i, ...rest } = s;
        return rest as LiveSentence;
      };

      return {
        ...defaultSettings(),
        ...defaultSession(),

        setTranscribeState: (partial) => set(partial),

        connectWs: ({ taskId }) => {
          const id = taskId ?? '';
          cancelRestart();
          ending = false;
          const socket = new Socket(SPEECH_URL, { header: { task_id: id, namespace: 'SpeechTranscriber' } });
          set({
            real_time_id: id,
            socket,
            createTime: Date.now(),
            page_operate_id: `trans_${generateUUID()}`,
            recordingStatus: RecordingStatus.RECORDING,
          });
          attachStreamDispatcher(socket);
          socket.on('disconnect', () => {
            // Our own disconnect removes listeners first, so this is a loss of the connection.
            const s = get();
            if (s.socket !== socket || ending || !isLiveStatus(s.recordingStatus)) return;
            console.warn('Speech connection lost during the session');
            toast.error(t('record.connection_lost'));
            if (connectionLostHandler) connectionLostHandler();
            else {
              set({ recordingStatus: RecordingStatus.STOPPING });
              void get().stopTranscription(() => {});
            }
          });
          useRouteGuard.getState().setState({ needGuard: true });
          void get().startTranscription();
        },

        startTranscription: async (taskId) => {
          const socket = get().socket;
          if (!socket) return;
          if (taskId) socket.updateBaseMessage({ header: { task_id: taskId } });
          const timestamp = Math.floor(Date.now() / 1000);
          const nonce = generateNonce();
          const to = get().to;
          let payload: globalThis.Record<string, unknown>;
          try {
            const [sig, appKey, opus] = await Promise.all([
              generateSignature(timestamp, nonce, to),
              secureConfig.getAppKey(),
              detectAudioEncoderSupport(),
            ]);
            const s = get();
            if (s.socket !== socket) return;
            const user = useUserStore.getState().user;
            payload = {
              app_key: appKey,
              app_name: 'web',
              from: s.from,
              to,
              format: s.high_accuracy === 0 && opus ? 'opus' : 'pcm',
              timestamp,
              translate_result: s.transcribingType,
              page_operate_id: s.page_operate_id,
              uid: user ? String(user.uid) : '',
              token: user?.token ?? '',
              scene: 4,
              install_id: getInstallId(),
              nonce,
              sig,
              speaker_diarization: s.speaker_diarization,
            };
            if (s.dual_language_recognition !== undefined)
              payload.dual_language_recognition = s.dual_language_recognition;
          } catch (error) {
            console.error('Start message could not be built:', error);
            return;
          }
          const message: StreamMessage = { header: { name: 'StartTranscription' }, payload };
          if (socket.isOpen) {
            socket.send(message);
          } else {
            const onConnect = () => {
              socket.off('connect', onConnect);
              socket.send(message);
            };
            socket.on('connect', onConnect);
          }
        },

        changeLanguage: ({ from, to }) => {
          set((s) => ({ from: from ?? s.from, to: to ?? s.to }));
          restartTask(false);
        },

        switchRecordMode: (settings) => {
          const patch: Partial<SessionSettings> = {};
          if (settings.transcribingType !== undefined) patch.transcribingType = settings.transcribingType;
          if (settings.dual_language_recognition !== undefined)
            patch.dual_language_recognition = settings.dual_language_recognition;
          if (settings.speaker_diarization !== undefined)
            patch.speaker_diarization = settings.speaker_diarization;
          if (settings.high_accuracy !== undefined) patch.high_accuracy = settings.high_accuracy;
          set(patch);
          restartTask(true);
        },

        stopTranscription: async (onComplete, followUp) => {
          const s = get();
          const socket = s.socket;
          cancelRestart();
          ending = true;
          AudioRecorder.destroyInstance();
          void get().submitHighlights();
          firebaseAnalytics.track('CO_transcribe_end');
          if (s.paragraphs.length > 0) firebaseAnalytics.track('CO_trans_content_true');
          useRouteGuard.getState().setState({ needGuard: false });
          const complete = async (reason: CompletionReason) => {
            if (reason !== 'completed') {
              console.warn(`Session ended without TranscriptionCompleted (${reason})`);
              toast.warning(t('record.end_not_confirmed'));
            }
            try {
              await onComplete();
            } catch (error) {
              console.error('End of session callback failed:', error);
            }
            if (socket) endSession(socket);
            else set({ recordingStatus: RecordingStatus.INITIAL, recorder: null });
            ending = false;
            followUp?.();
          };
          if (!socket) {
            await complete('lost');
            return;
          }
          socket.send({ header: { name: 'StopTranscription' }, payload: {} });
          await new Promise<void>((resolve) => {
            waitForCompletion(socket, COMPLETION_TIMEOUT_MS, (reason) => {
              void complete(reason).finally(resolve);
            });
          });
        },

        updateParagraphs: (payload, header) => {
          const s = get();
          const next = applySentenceMessage(
            {
              paragraphs: s.paragraphs,
              closedText: s.closedText,
              fullText: s.fullText,
              shouldStartNewLine: s.shouldStartNewLine,
            },
            payload,
            header,
            { from: s.from, to: s.to, speakerDiarization: s.speaker_diarization, now: Date.now() },
          );
          set(next);
        },

        highlight: async (ranges, i) => updateHighlights(ranges, i, mergeHighlights, true),
        unHighlight: async (ranges, i) => updateHighlights(ranges, i, excludeHighlights, false),

        submitHighlights: async () => {
          const { paragraphs, page_operate_id } = get();
          const entries = new Map<string, globalThis.Record<string, unknown>>();
          for (const p of paragraphs) {
            for (const o of p.originSentences) {
              if (o.highlight.length === 0) continue;
              entries.set(`${o.task_id}:${o.sentence_id}`, {
                sentence_id: o.sentence_id,
                task_id: o.task_id,
                parent_id: page_operate_id,
                text_highlight: rangesToString(o.highlight),
              });
            }
            for (const tr of p.translateSentences) {
              if (tr.highlight.length === 0) continue;
              const id = -tr.sentence_id;
              const key = `${tr.task_id}:${id}`;
              const e = entries.get(key) ?? {
                sentence_id: id,
                task_id: tr.task_id,
                parent_id: page_operate_id,
              };
              e.result_highlight = rangesToString(tr.highlight);
              entries.set(key, e);
            }
          }
          if (entries.size === 0) return;
          try {
            await highlightTranscribeText([...entries.values()] as unknown as globalThis.Record<
              string,
              unknown
            >);
          } catch (error) {
            console.warn('Live highlights were not stored:', error);
          }
        },

        summaryRecord: async (uiLanguage) => {
          const s = get();
          firebaseAnalytics.track('CO_trans_hist_action_gening');
          try {
            const outcome = await useSummaryTaskStore.getState().startSummaryTask({
              parent_id: s.page_operate_id,
              to: s.transcribingType === TranscribingType.TRANSLATION ? s.to : uiLanguage,
            });
            if (outcome.taskStatus === 'failed') throw new Error('Summary task failed');
            if (outcome.taskStatus === 'completed' && outcome.response) {
              // The task store has put it into the record, if that record is the one shown.
              const r = outcome.response;
              firebaseAnalytics.track('CO_trans_hist_action_success', {
                actions: Boolean(r.actions?.length),
                summary: Boolean(r.text),
              });
            }
          } catch (error) {
            firebaseAnalytics.track('CO_trans_hist_action_fail');
            throw error;
          }
        },

        setParagraphSpeaker: ({
          paragraphIndex,
          pre_speaker_id,
          bind_type,
          speakerInfo,
          speaker_origin_id,
        }) => {
          if (speaker_origin_id !== undefined && speakerInfo) {
            updateSpeakers(
              (p) => p.originSentences.some((x) => x.speaker_origin_id === speaker_origin_id),
              (x) => (x.speaker_origin_id === speaker_origin_id ? { ...x, ...speakerInfo } : x),
            );
            return;
          }
          const target = (p: LiveParagraph, i: number) =>
            i === paragraphIndex ||
            (bind_type === 'all' && p.originSentences[0]?.speaker_id === pre_speaker_id);
          updateSpeakers(target, (x) => (speakerInfo ? { ...x, ...speakerInfo } : withoutNamedSpeaker(x)));
        },

        deleteParagraphsSpeaker: (speakerId) => {
          updateSpeakers(
            (p) => p.originSentences.some((x) => x.speaker_id === speakerId),
            (x) => (x.speaker_id === speakerId ? withoutNamedSpeaker(x) : x),
          );
        },

        destroy: () => {
          // Sign-out during a session: close the connection and release the microphone too.
          const { socket, dual_language_recognition } = get();
          cancelRestart();
          ending = false;
          AudioRecorder.destroyInstance();
          attachStreamDispatcher(null);
          socket?.disconnect();
          set({ ...defaultSession(), ...defaultSettings(), dual_language_recognition });
        },
      };
    },
    {
      name: SETTINGS_STORAGE_KEY,
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: (s) => ({
        dual_language_recognition: s.dual_language_recognition,
        speaker_diarization: s.speaker_diarization,
        high_accuracy: s.high_accuracy,
        transcribingType: s.transcribingType,
      }),
    },
  ),
);

registerStoreReset('useTranscribingStore', () => useTranscribingStore.getState().destroy());
