// Enumerations and live transcript shapes of a transcription session.
import type { Range } from '@/foundation/record/highlights';
import type { SpeakerFields } from '@/foundation/record/speakers/rules';

export enum RecordingStatus {
  INITIAL = '',
  RECORDING = 'recording',
  PAUSED = 'paused',
  STOPPING = 'stopping',
  STOPPED = 'stopped',
}

export enum ViewMode {
  BOTH = 'both',
  ORIGINAL = 'original',
  TRANSLATION = 'translation',
}

export enum TranscribingType {
  TRANSCRIBE = 0,
  TRANSLATION = 1,
}

export type { Range };

/** A sentence of the live transcript; its speaker fields arrive as the server sends them. */
export interface LiveSentence extends SpeakerFields {
  sentence_id: number;
  task_id: string;
  from: string;
  to: string;
  need_translate: 0 | 1;
  begin_at: number;
  end_at: number;
  duration: number;
  text: string;
  result: string;
  text_highlight: string;
  result_highlight: string;
  start: number;
  end: number;
  highlight: Range[];
  sentence_end?: boolean;
  create_time: number;
}

export interface LiveParagraph {
  originSentences: LiveSentence[];
  translateSentences: LiveSentence[];
}

/** Payload of a sentence message from the speech server. */
export interface SentencePayload {
  sentence_id: number;
  result?: string;
  translate?: number;
  translate_result?: string;
  source_language?: string;
  target_language?: string;
  sentence_begin_at?: number;
  sentence_end_at?: number;
  sentence_duration?: number;
  speaker_id?: unknown;
  speaker_name?: unknown;
  speaker_abbr?: unknown;
  speaker_color?: unknown;
  speaker_origin_id?: unknown;
  speaker_origin_name?: unknown;
  speaker_origin_abbr?: unknown;
  speaker_origin_color?: unknown;
}

export interface MessageHeader {
  name?: string;
  task_id?: string;
  [key: string]: unknown;
}
