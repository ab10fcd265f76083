// One paragraph of a saved record: header, origin text, translation, selection popup, seeking.

import dayjs from 'dayjs';
import { memo, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { useRecordListStore } from './listStore';
import { type ProcessedParagraph, type ProcessedSentence, useRecordStore } from './recordStore';
import { SentenceSpan } from './SentenceSpan';
import { clearPageSelection, useParagraphSelection } from './useParagraphSelection';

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

export function SpeakerBadge({ s }: { s: ProcessedSentence | { [k: string]: unknown } }) {
  const x = s as globalThis.Record<string, unknown>;
  if (!x.speaker_origin_id) return null;
  const color = String(x.speaker_color || x.speaker_origin_color || '#06f');
  const abbr = String(x.speaker_abbr || x.speaker_origin_abbr || '');
  const name = String(x.speaker_name || x.speaker_origin_name || '');
  return (
    <span className="flex items-center gap-1.5" data-testid="speaker-chip">
      <span
        className="flex size-[22px] items-center justify-center rounded-full text-[10px] font-semibold text-white"
        style={{ background: color }}
      >
        {abbr}
      </span>
      <span className="text-xs" style={{ color: String(x.speaker_origin_color || '#06f') }}>
        {name}
      </span>
    </span>
  );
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
  const { t } = useTranslation();
  const ref = useRef<HTMLDivElement>(null);
  const { popup, setPopup, onMouseUp, onMouseLeave } = useParagraphSelection(ref, paragraph);
  const first = paragraph.originSentences[0];
  const showTranslation =
    paragraph.translateSentences.length > 0 && paragraph.translateSentences[0].need_translate !== 0;

  const act = () => {
    if (!popup) return;
    const st = useRecordStore.getState();
    void (popup.covered ? st.unHighlight : st.highlight)(popup.ranges, index, recordKey);
    void useRecordListStore.getState().refreshSingleRecord(recordKey, 'update');
    setPopup(null);
    clearPageSelection();
  };

  return (
    // biome-ignore lint/a11y/noStaticElementInteractions: text selection surface
    <div
      ref={ref}
      className="relative"
      data-paragraph-index={index}
      data-testid="record-paragraph"
      onMouseUp={plain ? undefined : onMouseUp}
      onMouseLeave={plain ? undefined : onMouseLeave}
    >
      <div className="mb-1.5 flex items-center gap-3 text-xs text-slate-400">
        {!plain && first && <SpeakerBadge s={first} />}
        {first?.create_time ? <span>{dayjs(first.create_time).format('HH:mm:ss')}</span> : null}
      </div>
      <p className="text-[15px] leading-7">
        {paragraph.originSentences.map((s) => (
          <SentenceSpan
            key={s.sentence_id}
            sentenceId={s.sentence_id}
            taskId={s.task_id}
            text={s.text}
            highlight={s.highlight}
            marked={!plain}
            onMouseUp={() => seekTo(s)}
            className={`cursor-pointer ${isPlaying(s, currentTime) ? 'text-blue-600' : s.need_translate === 1 ? 'text-slate-600' : 'text-slate-900'}`}
          />
        ))}
      </p>
      {showTranslation && (
        <p className="mt-1 text-[15px] font-semibold leading-7 text-blue-600">
          {paragraph.translateSentences.map((s) => (
            <SentenceSpan
              key={s.sentence_id}
              sentenceId={s.sentence_id}
              taskId={s.task_id}
              text={s.text}
              highlight={s.highlight}
              marked={!plain}
              onMouseUp={() => seekTo(s)}
            />
          ))}
        </p>
      )}
      {popup && (
        <button
          type="button"
          data-selection-popup
          data-testid="highlight-popup"
          onMouseDown={(e) => e.preventDefault()}
          onClick={act}
          className="absolute z-20 -translate-x-1/2 rounded-lg bg-slate-900 px-3 py-1.5 text-xs font-medium text-white shadow-lg hover:bg-slate-800"
          style={{ left: popup.left, top: popup.top }}
        >
          {popup.covered ? t('record.unhighlight') : t('record.highlight')}
        </button>
      )}
    </div>
  );
});
