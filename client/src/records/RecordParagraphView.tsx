// One paragraph of a saved record: header, origin text, translation, selection popup, seeking.
import { memo } from 'react';
import { useRecordListStore } from '@/foundation/record/listStore';
import { ParagraphRow, SentenceLine } from '@/foundation/record/ParagraphRow';
import type { SelectionPopup } from '@/foundation/record/useParagraphSelection';
import { type ProcessedParagraph, type ProcessedSentence, useRecordStore } from './recordStore';

export function seekTo(s: ProcessedSentence): void {
  const sel = window.getSelection();
  if (sel && !sel.isCollapsed && sel.toString().trim()) return;
  const pos = Math.round((s.begin_at / 1000) * 100) / 100;
  const st = useRecordStore.getState();
  st.setCurrentTime(pos);
  st.switchPlay(true);
  st.jumpTimePlay(pos);
}

export function isPlaying(s: ProcessedSentence, currentTime: number): boolean {
  const d = currentTime * 1000 - s.begin_at;
  return d > 0 && d < s.end_at - s.begin_at;
}

interface Props {
  paragraph: ProcessedParagraph;
  index: number;
  recordKey: string;
  currentTime: number;
  /** Highlights tab: no badge, no popup, no marking. */
  plain?: boolean;
}

export const RecordParagraphView = memo(function RecordParagraphView({
  paragraph,
  index,
  recordKey,
  currentTime,
  plain,
}: Props) {
  const first = paragraph.originSentences[0];
  const showTranslation =
    paragraph.translateSentences.length > 0 && paragraph.translateSentences[0].need_translate !== 0;

  const highlight = ({ covered, ranges }: SelectionPopup) => {
    const st = useRecordStore.getState();
    void (covered ? st.unHighlight : st.highlight)(ranges, index, recordKey);
    void useRecordListStore.getState().refreshSingleRecord(recordKey, 'update');
  };

  return (
    <ParagraphRow
      paragraph={paragraph}
      index={index}
      testId="record-paragraph"
      speaker={plain ? undefined : first}
      time={first?.create_time || undefined}
      onHighlight={plain ? undefined : highlight}
    >
      <SentenceLine
        sentences={paragraph.originSentences}
        marked={!plain}
        onSentenceMouseUp={seekTo}
        sentenceClass={(s) =>
          `cursor-pointer ${isPlaying(s, currentTime) ? 'text-blue-600' : s.need_translate === 1 ? 'text-slate-600' : 'text-slate-900'}`
        }
      />
      {showTranslation && (
        <SentenceLine
          translation
          sentences={paragraph.translateSentences}
          marked={!plain}
          onSentenceMouseUp={seekTo}
        />
      )}
    </ParagraphRow>
  );
});
