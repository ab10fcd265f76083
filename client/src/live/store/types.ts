// The state and operations of the live session store, by slice.
import type { SelectedRange } from '@/foundation/record/selection';
import type { AudioSource } from '../audio/source';
import type { AudioFormat, AudioRecorder } from '../audioRecorder';
import type { Socket } from '../socket';
import type {
  LiveParagraph,
  MessageHeader,
  RecordingStatus,
  SentencePayload,
  TranscribingType,
  ViewMode,
} from '../types';
import type { EndHandler, EndOutcome } from './session';

export type Flag = 0 | 1;

export interface SessionSettings {
  transcribingType: TranscribingType;
  speaker_diarization: Flag;
  high_accuracy: Flag;
  dual_language_recognition?: Flag;
  /** Where the audio comes from (the computer's sound only inside the desktop host). */
  audio_source: AudioSource;
}

export interface SettingsSlice extends SessionSettings {
  from: string;
  to: string;
  viewMode: ViewMode;
  changeLanguage: (langs: { from?: string; to?: string }) => void;
  switchRecordMode: (settings: Partial<SessionSettings>) => void;
}

export interface SpeakerInfo {
  speaker_id?: unknown;
  speaker_name?: unknown;
  speaker_abbr?: unknown;
  speaker_color?: unknown;
}

export interface TranscriptSlice {
  paragraphs: LiveParagraph[];
  fullText: string;
  /** Original texts of all paragraphs but the last (keeps `fullText` incremental). */
  closedText: string;
  shouldStartNewLine: boolean;
  updateParagraphs: (payload: SentencePayload, header: MessageHeader) => void;
  markSilence: () => void;
  highlight: (ranges: SelectedRange[], paragraphIndex: number) => Promise<void>;
  unHighlight: (ranges: SelectedRange[], paragraphIndex: number) => Promise<void>;
  setParagraphSpeaker: (args: {
    paragraphIndex: number;
    pre_speaker_id?: unknown;
    bind_type: 'all' | 'current';
    speakerInfo?: SpeakerInfo;
    speaker_origin_id?: unknown;
  }) => void;
  deleteParagraphsSpeaker: (speakerId: unknown) => void;
}

export interface SessionSlice {
  createTime: number;
  recordingStatus: RecordingStatus;
  recorder: AudioRecorder | null;
  isTranscriptionStarted: boolean;
  socket: Socket | null;
  page_operate_id: string;
  real_time_id: string;
  duration: number;
  /** "reconnecting" while the connection is being re-opened after a drop. */
  connection: 'open' | 'reconnecting';
  /** A start (microphone request) is in flight: no second one may begin. */
  starting: boolean;
  /** The microphone failed or stopped; the session is paused until the user resumes or stops. */
  microphoneLost: boolean;
  setTranscribeState: (partial: Partial<TranscribingState>) => void;
  connectWs: (args: { taskId?: string }) => void;
  startTranscription: (taskId?: string) => Promise<void>;
  /** Ends the session; `onComplete` gets what was kept, before the reset; `followUp` after it. */
  stopTranscription: (onComplete: EndHandler, followUp?: () => void) => Promise<EndOutcome | null>;
  /** One chunk of captured audio, with the format it is in (the recorder's current one when left out). */
  pushAudio: (audio: string, format?: AudioFormat) => void;
  submitHighlights: (recordId?: string) => Promise<void>;
  destroy: () => void;
}

export interface SummarySlice {
  summaryRecord: (
    uiLanguage: string,
    target?: { recordId: string; to: string; transcribingType: number },
  ) => Promise<void>;
}

export type TranscribingState = SettingsSlice & TranscriptSlice & SessionSlice & SummarySlice;
