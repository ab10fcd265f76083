// What every transcript paragraph shares, live or saved: the speaker and time line, the lines of
// sentences, and the floating highlight button fed by a text selection inside the paragraph.
import dayjs from 'dayjs';
import { type ReactNode, useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import type { Range } from './highlights';
import { SentenceSpan } from './SentenceSpan';
import type { HighlightParagraph } from './selection';
import type { SpeakerFields } from './speakers/rules';
import { SpeakerChip } from './speakers/SpeakerChip';
import { clearPageSelection, type SelectionPopup, useParagraphSelection } from './useParagraphSelection';

interface LineSentence {
  sentence_id: number;
  task_id: string | number;
  text: string;
  highlight: Range[];
}

/** One line of a paragraph: the original sentences, or (bold, blue) their translations. */
export function SentenceLine<S extends LineSentence>({
  sentences,
  translation = false,
  testId,
  marked,
  sentenceClass,
  onSentenceMouseUp,
}: {
  sentences: S[];
  translation?: boolean;
  testId?: string;
  marked?: boolean;
  sentenceClass?: (s: S) => string;
  onSentenceMouseUp?: (s: S) => void;
}) {
  return (
    <p
      className={
        translation ? 'mt-1 text-[15px] font-semibold leading-7 text-blue-600' : 'text-[15px] leading-7'
      }
      data-testid={testId}
    >
      {sentences.map((s) => (
        <SentenceSpan
          key={s.sentence_id}
          sentenceId={s.sentence_id}
          taskId={s.task_id}
          text={s.text}
          highlight={s.highlight}
          marked={marked}
          className={sentenceClass?.(s)}
          onMouseUp={onSentenceMouseUp && (() => onSentenceMouseUp(s))}
        />
      ))}
    </p>
  );
}

interface ParagraphRowProps {
  paragraph: HighlightParagraph;
  index: number;
  testId: string;
  /** The sentence whose speaker heads the paragraph; none shows no badge. */
  speaker?: SpeakerFields;
  /** Start time shown in the header line; none shows none. */
  time?: number;
  /** Acts on the selection's ranges; without it the paragraph takes no selection. */
  onHighlight?: (popup: SelectionPopup) => void;
  children: ReactNode;
}

export function ParagraphRow({
  paragraph,
  index,
  testId,
  speaker,
  time,
  onHighlight,
  children,
}: ParagraphRowProps) {
  const { t } = useTranslation();
  const ref = useRef<HTMLDivElement>(null);
  const { popup, setPopup, onMouseUp, onMouseLeave, selectByKeyboard } = useParagraphSelection(
    ref,
    paragraph,
  );
  const popupRef = useRef<HTMLButtonElement>(null);
  const fromKeyboard = useRef(false);

  // A popup opened from the keyboard takes the focus, so Enter acts on it at once.
  useEffect(() => {
    if (popup && fromKeyboard.current) popupRef.current?.focus();
    fromKeyboard.current = false;
  }, [popup]);

  const onKey = (e: React.KeyboardEvent) => {
    if (e.key === 'Escape' && popup) {
      setPopup(null);
      clearPageSelection();
      ref.current?.focus();
      return;
    }
    if (e.key === 'Enter' && e.type === 'keyup') return;
    if (!selectByKeyboard(e)) return;
    fromKeyboard.current = true;
    if (e.key === 'Enter') e.preventDefault();
  };

  const act = () => {
    if (!popup || !onHighlight) return;
    onHighlight(popup);
    setPopup(null);
    clearPageSelection();
    // The popup goes away under the focus: the paragraph takes it back.
    ref.current?.focus();
  };

  return (
    // biome-ignore lint/a11y/noStaticElementInteractions: text selection surface
    <div
      ref={ref}
      className="relative rounded-md"
      data-paragraph-index={index}
      data-testid={testId}
      onMouseUp={onHighlight && onMouseUp}
      onMouseLeave={onHighlight && onMouseLeave}
      // Reached by Tab where highlights can be made: Enter selects the paragraph for the popup.
      tabIndex={onHighlight ? 0 : undefined}
      onKeyDown={onHighlight && onKey}
      onKeyUp={onHighlight && onKey}
    >
      <div className="mb-1.5 flex items-center gap-3 text-xs text-slate-400">
        {speaker && <SpeakerChip sentence={speaker} paragraphIndex={index} />}
        {time !== undefined && <span>{dayjs(time).format('HH:mm:ss')}</span>}
      </div>
      {children}
      {popup && (
        <button
          type="button"
          data-selection-popup
          data-testid="highlight-popup"
          ref={popupRef}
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
}
