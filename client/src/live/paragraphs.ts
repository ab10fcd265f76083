// Paragraph building for the live transcript. Works in constant time per message however long
// the session is: only the last paragraph is copied, and the transcript text is kept as the
// text of the closed paragraphs plus that of the last one.

import { countWords } from './countWords';
import type { LiveParagraph, LiveSentence, MessageHeader, SentencePayload } from './types';

export const MAX_PARAGRAPH_WORDS = 50;

export interface TranscriptState {
  paragraphs: LiveParagraph[];
  /** Original texts of every paragraph but the last, concatenated. */
  closedText: string;
  fullText: string;
  shouldStartNewLine: boolean;
}

export interface BuildContext {
  from: string;
  to: string;
  speakerDiarization: 0 | 1;
  now: number;
}

export const emptyTranscript = (): TranscriptState => ({
  paragraphs: [],
  closedText: '',
  fullText: '',
  shouldStartNewLine: false,
});

const SPEAKER_FIELDS = [
  'speaker_origin_id',
  'speaker_origin_name',
  'speaker_origin_abbr',
  'speaker_origin_color',
  'speaker_name',
  'speaker_abbr',
  'speaker_color',
] as const;

function joinTexts(list: LiveSentence[]): string {
  let s = '';
  for (const e of list) s += e.text;
  return s;
}

function newOriginal(p: SentencePayload, h: MessageHeader, ctx: BuildContext, offset: number): LiveSentence {
  const text = p.result ?? '';
  return {
    sentence_id: p.sentence_id,
    task_id: h.task_id ?? '',
    from: p.source_language || ctx.from,
    to: p.target_language || ctx.to,
    need_translate: p.translate === 1 ? 1 : 0,
    begin_at: p.sentence_begin_at ?? 0,
    end_at: p.sentence_end_at ?? 0,
    duration: p.sentence_duration ?? 0,
    text,
    result: '',
    text_highlight: '',
    result_highlight: '',
    start: offset,
    end: offset + text.length,
    highlight: [],
    speaker_origin_id: p.speaker_origin_id,
    speaker_origin_name: p.speaker_origin_name,
    speaker_origin_abbr: p.speaker_origin_abbr,
    speaker_origin_color: p.speaker_origin_color,
    create_time: ctx.now,
  };
}

function newTranslation(
  original: LiveSentence,
  p: SentencePayload,
  final: boolean,
  offset: number,
): LiveSentence {
  const t: LiveSentence = {
    ...original,
    sentence_id: -original.sentence_id,
    result: '',
    text: final ? (p.translate_result ?? '') : '',
    start: offset,
    end: offset + original.text.length,
    highlight: [],
  };
  return final ? finish(t, p, true, 0) : t;
}

/** Applies an update (new text, timing, speaker) to an entry, returning a copy. */
function updateEntry(
  e: LiveSentence,
  text: string,
  p: SentencePayload,
  final: boolean,
  diarization: 0 | 1,
  translation?: string,
): LiveSentence {
  const u: LiveSentence = {
    ...e,
    text,
    duration: p.sentence_duration ?? e.duration,
    end_at: p.sentence_end_at ?? e.end_at,
    begin_at: p.sentence_begin_at ?? e.begin_at,
    speaker_id: p.speaker_id,
  };
  if (final && translation !== undefined) u.result = translation;
  return final ? finish(u, p, true, diarization) : u;
}

function finish(e: LiveSentence, p: SentencePayload, final: boolean, diarization: 0 | 1): LiveSentence {
  if (!final) return e;
  e.sentence_end = true;
  if (diarization === 1) {
    for (const k of SPEAKER_FIELDS) e[k] = p[k];
  }
  return e;
}

function firstParagraph(
  p: SentencePayload,
  h: MessageHeader,
  ctx: BuildContext,
  final: boolean,
): LiveParagraph {
  let origin = newOriginal(p, h, ctx, 0);
  if (final) origin = updateEntry(origin, origin.text, p, true, ctx.speakerDiarization, p.translate_result);
  const translateSentences = p.translate === 1 ? [newTranslation(origin, p, final, 0)] : [];
  return { originSentences: [origin], translateSentences };
}

/** The transcript with its last paragraph replaced; the paragraphs before it are kept as they are. */
function withLastParagraph(
  state: TranscriptState,
  last: LiveParagraph,
  shouldStartNewLine: boolean,
): TranscriptState {
  const paragraphs = state.paragraphs.slice(0, -1);
  paragraphs.push(last);
  return {
    paragraphs,
    closedText: state.closedText,
    fullText: state.closedText + joinTexts(last.originSentences),
    shouldStartNewLine,
  };
}

/**
 * Adds or updates one sentence from a "SentenceBegin", "TranscriptionResultChanged" or
 * "SentenceEnd" message. Returns the new transcript state; the input is not modified.
 */
export function applySentenceMessage(
  state: TranscriptState,
  payload: SentencePayload,
  header: MessageHeader,
  ctx: BuildContext,
): TranscriptState {
  const final = header.name === 'SentenceEnd';
  const paragraphs = state.paragraphs;

  if (paragraphs.length === 0) {
    const para = firstParagraph(payload, header, ctx, final);
    return {
      paragraphs: [para],
      closedText: '',
      fullText: joinTexts(para.originSentences),
      shouldStartNewLine: false,
    };
  }

  const lastIndex = paragraphs.length - 1;
  const P = paragraphs[lastIndex];
  const L = P.originSentences[P.originSentences.length - 1];
  // Matched on the task as well: a restarted task may number its sentences from 1 again, and
  // its first sentence must not overwrite a sentence of the previous task.
  const taskId = header.task_id ?? '';
  const i = P.originSentences.findIndex((s) => s.sentence_id === payload.sentence_id && s.task_id === taskId);

  if (i < 0) {
    const pText = joinTexts(P.originSentences);
    const breaks =
      state.shouldStartNewLine ||
      L.task_id !== taskId ||
      L.speaker_id !== payload.speaker_id ||
      countWords(pText + (payload.result ?? ''), ctx.from) > MAX_PARAGRAPH_WORDS;
    const closedLast: LiveSentence = { ...L, sentence_end: true };
    const origins = P.originSentences.slice();
    origins[origins.length - 1] = closedLast;

    if (breaks) {
      const prev: LiveParagraph = { ...P, originSentences: origins };
      const para = firstParagraph(payload, header, ctx, final);
      const next = paragraphs.slice(0, lastIndex);
      next.push(prev, para);
      const closedText = state.closedText + pText;
      return {
        paragraphs: next,
        closedText,
        fullText: closedText + joinTexts(para.originSentences),
        shouldStartNewLine: false,
      };
    }

    let origin = newOriginal(payload, header, ctx, pText.length);
    if (final)
      origin = updateEntry(
        origin,
        origin.text,
        payload,
        true,
        ctx.speakerDiarization,
        payload.translate_result,
      );
    origins.push(origin);
    let translations = P.translateSentences;
    if (payload.translate === 1) {
      translations = translations.slice();
      translations.push(newTranslation(origin, payload, final, joinTexts(P.translateSentences).length));
    }
    return withLastParagraph(state, { originSentences: origins, translateSentences: translations }, false);
  }

  const origins = P.originSentences.slice();
  origins[i] = updateEntry(
    origins[i],
    payload.result ?? '',
    payload,
    final,
    ctx.speakerDiarization,
    payload.translate_result,
  );
  let translations = P.translateSentences;
  if (payload.translate === 1 && final && i < translations.length) {
    translations = translations.slice();
    translations[i] = updateEntry(
      translations[i],
      payload.translate_result ?? '',
      payload,
      final,
      ctx.speakerDiarization,
    );
  }
  return withLastParagraph(
    state,
    { originSentences: origins, translateSentences: translations },
    state.shouldStartNewLine,
  );
}
