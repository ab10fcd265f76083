// The running transcript: paragraphs from sentence messages, live highlights and speakers.
import type { StateCreator } from 'zustand';
import { log } from '@/foundation/log';
import {
  excludeHighlights,
  mergeHighlights,
  type Range,
  rangesToString,
} from '@/foundation/record/highlights';
import type { SelectedRange } from '@/foundation/record/selection';
import { applySpeakerChange, removeSpeaker } from '@/foundation/record/speakers/rules';
import { applySentenceMessage, emptyTranscript } from '../paragraphs';
import type { LiveParagraph } from '../types';
import type { TranscribingState, TranscriptSlice } from './types';

export { emptyTranscript };

/** The body of the highlight submission: one entry per original sentence, both sides merged. */
export function highlightEntries(paragraphs: LiveParagraph[], parentId: string): Record<string, unknown>[] {
  const entries = new Map<string, Record<string, unknown>>();
  for (const p of paragraphs) {
    for (const o of p.originSentences) {
      if (o.highlight.length === 0) continue;
      entries.set(`${o.task_id}:${o.sentence_id}`, {
        sentence_id: o.sentence_id,
        task_id: o.task_id,
        parent_id: parentId,
        text_highlight: rangesToString(o.highlight),
      });
    }
    for (const tr of p.translateSentences) {
      if (tr.highlight.length === 0) continue;
      const id = -tr.sentence_id;
      const key = `${tr.task_id}:${id}`;
      const e = entries.get(key) ?? { sentence_id: id, task_id: tr.task_id, parent_id: parentId };
      e.result_highlight = rangesToString(tr.highlight);
      entries.set(key, e);
    }
  }
  return [...entries.values()];
}

export const createTranscriptSlice: StateCreator<
  TranscribingState,
  [['zustand/persist', unknown]],
  [],
  TranscriptSlice
> = (set, get) => {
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
        const i = list.findIndex((e) => e.sentence_id === id && (r.taskId === '' || e.task_id === r.taskId));
        if (i < 0) continue;
        const pair: Range = [r.sentenceStartOffset, r.sentenceEndOffset];
        const cur = list[i].highlight;
        list[i] = { ...list[i], highlight: merge && cur.length === 0 ? [pair] : op(cur, pair) };
      }
      const next = paragraphs.slice();
      next[paragraphIndex] = { originSentences: origins, translateSentences: translations };
      set({ paragraphs: next });
    } catch (error) {
      log.error('Live highlight failed:', error);
    }
  };

  return {
    ...emptyTranscript(),

    updateParagraphs: (payload, header) => {
      const s = get();
      set(
        applySentenceMessage(
          {
            paragraphs: s.paragraphs,
            closedText: s.closedText,
            fullText: s.fullText,
            shouldStartNewLine: s.shouldStartNewLine,
          },
          payload,
          header,
          { from: s.from, to: s.to, speakerDiarization: s.speaker_diarization, now: Date.now() },
        ),
      );
    },

    markSilence: () => set({ shouldStartNewLine: true }),

    highlight: async (ranges, i) => updateHighlights(ranges, i, mergeHighlights, true),
    unHighlight: async (ranges, i) => updateHighlights(ranges, i, excludeHighlights, false),

    // One rule with the service: see records/speakers/rules.
    setParagraphSpeaker: (change) => set((s) => ({ paragraphs: applySpeakerChange(s.paragraphs, change) })),

    deleteParagraphsSpeaker: (speakerId) =>
      set((s) => ({ paragraphs: removeSpeaker(s.paragraphs, speakerId) })),
  };
};
