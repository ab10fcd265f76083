// The running transcript: paragraphs from sentence messages, live highlights and speakers.
import type { StateCreator } from 'zustand';
import { excludeHighlights, mergeHighlights, type Range, rangesToString } from '@/records/highlights';
import type { SelectedRange } from '@/records/selection';
import { applySentenceMessage, emptyTranscript } from '../paragraphs';
import type { LiveParagraph, LiveSentence } from '../types';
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

const withoutNamedSpeaker = (s: LiveSentence): LiveSentence => {
  const { speaker_name: _n, speaker_abbr: _a, speaker_color: _c, speaker_id: _i, ...rest } = s;
  return rest as LiveSentence;
};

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

    setParagraphSpeaker: ({ paragraphIndex, pre_speaker_id, bind_type, speakerInfo, speaker_origin_id }) => {
      if (speaker_origin_id !== undefined && speakerInfo) {
        updateSpeakers(
          (p) => p.originSentences.some((x) => x.speaker_origin_id === speaker_origin_id),
          (x) => (x.speaker_origin_id === speaker_origin_id ? { ...x, ...speakerInfo } : x),
        );
        return;
      }
      const target = (p: LiveParagraph, i: number) =>
        i === paragraphIndex || (bind_type === 'all' && p.originSentences[0]?.speaker_id === pre_speaker_id);
      updateSpeakers(target, (x) => (speakerInfo ? { ...x, ...speakerInfo } : withoutNamedSpeaker(x)));
    },

    deleteParagraphsSpeaker: (speakerId) => {
      updateSpeakers(
        (p) => p.originSentences.some((x) => x.speaker_id === speakerId),
        (x) => (x.speaker_id === speakerId ? withoutNamedSpeaker(x) : x),
      );
    },
  };
};
