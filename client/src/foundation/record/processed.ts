// The saved record's view model: each sentence's text on one running offset counter per
// paragraph, with its highlight ranges.
import { getRanges, type Range } from './highlights';
import type { RecordParagraph, RecordSentence } from './types';

export interface ProcessedSentence extends RecordSentence {
  start: number;
  end: number;
  highlight: Range[];
}

export interface ProcessedParagraph {
  originSentences: ProcessedSentence[];
  translateSentences: ProcessedSentence[];
}

/** Builds the view model: origin entries then translation entries on one running offset counter. */
export function processParagraphs(paragraphs: RecordParagraph[] | undefined | null): ProcessedParagraph[] {
  if (!paragraphs?.length) return [];
  return paragraphs.map((p) => {
    let counter = 0;
    const entry = (
      s: RecordSentence,
      sentenceId: number,
      text: string,
      ranges?: string,
    ): ProcessedSentence => {
      const start = counter;
      counter += text.length;
      return { ...s, sentence_id: sentenceId, text, start, end: counter, highlight: getRanges(ranges) };
    };
    const originSentences = p.sentences.map((s) => entry(s, s.sentence_id, s.text ?? '', s.text_highlight));
    const translateSentences = p.sentences.map((s) =>
      entry(s, -s.sentence_id, s.result ?? '', s.result_highlight),
    );
    return { originSentences, translateSentences };
  });
}
