// The running transcript with follow mode, and one view per paragraph; only the paragraphs in and
// near the view are in the page.

import { useVirtualizer } from '@tanstack/react-virtual';
import dayjs from 'dayjs';
import { CalendarDays } from 'lucide-react';
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ParagraphRow, SentenceLine } from '@/foundation/record/ParagraphRow';
import type { SelectionPopup } from '@/foundation/record/useParagraphSelection';
import { RecordingStatus, useTranscribingStore, ViewMode } from './store';
import type { LiveParagraph } from './types';

export const FOLLOW_SLACK_PX = 40;

interface ParagraphProps {
  paragraph: LiveParagraph;
  index: number;
  viewMode: ViewMode;
  isLast: boolean;
}

export const LiveParagraphView = memo(function LiveParagraphView({
  paragraph,
  index,
  viewMode,
  isLast,
}: ParagraphProps) {
  const hasTranslation = paragraph.translateSentences.length > 0;
  if (viewMode === ViewMode.TRANSLATION && !hasTranslation) return null;
  const first = paragraph.originSentences[0];
  const lastOrigin = paragraph.originSentences[paragraph.originSentences.length - 1];

  const highlight = ({ covered, ranges }: SelectionPopup) => {
    const st = useTranscribingStore.getState();
    void (covered ? st.unHighlight : st.highlight)(ranges, index);
  };

  return (
    <ParagraphRow
      paragraph={paragraph}
      index={index}
      testId="live-paragraph"
      speaker={first}
      time={first.create_time}
      onHighlight={highlight}
    >
      {viewMode !== ViewMode.TRANSLATION && (
        <SentenceLine
          sentences={paragraph.originSentences}
          testId="live-origin"
          sentenceClass={(s) =>
            isLast && s === lastOrigin && s.need_translate === 0
              ? 'text-blue-600'
              : s.need_translate === 1
                ? 'text-slate-500'
                : 'text-slate-900'
          }
        />
      )}
      {viewMode !== ViewMode.ORIGINAL && hasTranslation && (
        <SentenceLine translation sentences={paragraph.translateSentences} testId="live-translation" />
      )}
    </ParagraphRow>
  );
});

const LOADER_KEYFRAMES = '@keyframes transcribing-loader{0%,24.99%{opacity:1}25%,100%{opacity:.2}}';

function TranscribingLoader() {
  const { t } = useTranslation();
  return (
    <div
      className="flex items-center gap-2 py-4"
      data-testid="transcribing-loader"
      role="status"
      aria-label={t('a11y.transcribing')}
    >
      <style>{LOADER_KEYFRAMES}</style>
      {[0, 1, 2, 3].map((i) => (
        <span
          key={i}
          className="size-2 rounded-full bg-blue-600 opacity-20 [animation:transcribing-loader_1.2s_linear_infinite]"
          style={{ animationDelay: `${0.3 * i}s` }}
        />
      ))}
    </div>
  );
}

/** Space between paragraphs. */
const GAP_PX = 30;
/** A first guess at a paragraph's height, until it is measured on screen. */
const ESTIMATED_ROW_PX = 120;
/**
 * Rows kept in the page beyond each edge of the view: enough that a short session stays whole in
 * the page and a quick scroll rarely shows a row before it is drawn.
 */
export const OVERSCAN_ROWS = 10;

export function LiveTranscript() {
  const { t } = useTranslation();
  const paragraphs = useTranscribingStore((s) => s.paragraphs);
  const viewMode = useTranscribingStore((s) => s.viewMode);
  const createTime = useTranscribingStore((s) => s.createTime);
  const status = useTranscribingStore((s) => s.recordingStatus);
  const listRef = useRef<HTMLElement>(null);
  const follow = useRef(true);
  const [height, setHeight] = useState(() => window.innerHeight - 320);

  useEffect(() => {
    const on = () => setHeight(window.innerHeight - 320);
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);

  // Translation only hides the paragraphs without a translation: they take no row (and no gap).
  const rows = useMemo(
    () =>
      viewMode === ViewMode.TRANSLATION
        ? paragraphs.flatMap((p, i) => (p.translateSentences.length > 0 ? [i] : []))
        : null,
    [paragraphs, viewMode],
  );
  const count = rows ? rows.length : paragraphs.length;
  const paragraphAt = (row: number) => (rows ? (rows[row] ?? row) : row);
  // A row's key names the task and sentence that open its paragraph, which a new sentence does not
  // change: the key function stays the same across sentences, so the rows' offsets are not all
  // worked out again for each one.
  const latest = useRef(paragraphs);
  latest.current = paragraphs;
  const getItemKey = useCallback(
    (row: number) => {
      const i = rows ? (rows[row] ?? row) : row;
      const first = latest.current[i]?.originSentences[0];
      return `${first?.task_id}-${first?.sentence_id}-${i}`;
    },
    [rows],
  );

  // Only the rows in and near the view are in the page, so a new sentence costs the same on a
  // long session as on a short one.
  const virtualizer = useVirtualizer({
    count,
    getScrollElement: () => listRef.current,
    estimateSize: () => ESTIMATED_ROW_PX,
    gap: GAP_PX,
    overscan: OVERSCAN_ROWS,
    // The view's height is known before it is measured: the first render already fills it.
    initialRect: { width: 0, height },
    getItemKey,
  });

  // Scrolls once a frame however many sentences arrived in it, before the frame is drawn; reading
  // the list's height right after each commit would lay the page out once per sentence.
  // biome-ignore lint/correctness/useExhaustiveDependencies: scroll whenever the paragraphs change
  useEffect(() => {
    if (!follow.current) return;
    const id = requestAnimationFrame(() => {
      const el = listRef.current;
      if (el && follow.current) el.scrollTo?.({ top: el.scrollHeight, behavior: 'smooth' });
    });
    return () => cancelAnimationFrame(id);
  }, [paragraphs]);

  const onWheel = () => {
    const el = listRef.current;
    if (!el) return;
    follow.current = el.scrollTop + el.clientHeight >= el.scrollHeight - FOLLOW_SLACK_PX;
  };

  const when = dayjs(createTime).format('YYYY-MM-DD HH:mm');
  const items = virtualizer.getVirtualItems();
  return (
    <div className="mx-auto flex w-full max-w-3xl flex-col px-8">
      <h1 className="text-xl font-semibold text-slate-900">{when}</h1>
      <p className="mt-1 flex items-center gap-1.5 text-xs text-slate-500">
        <CalendarDays className="size-3.5" aria-hidden />
        {when}
      </p>
      <section
        ref={listRef}
        onWheel={onWheel}
        // The list keeps its own place when rows above the view are measured; the browser's scroll
        // anchoring would move it a second time.
        className="mt-6 overflow-y-auto pb-24"
        style={{ height, overflowAnchor: 'none' }}
        data-testid="live-transcript"
        aria-label={t('a11y.live_transcript')}
        // biome-ignore lint/a11y/noNoninteractiveTabindex: a scrolling region must be reachable to scroll it by keyboard
        tabIndex={0}
      >
        {paragraphs.length === 0 ? (
          status === RecordingStatus.PAUSED ? (
            <p className="py-4 text-sm text-slate-400">{t('record.please_tap_mic_to_transcribe')}</p>
          ) : (
            <TranscribingLoader />
          )
        ) : (
          <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
            {items.map((item) => {
              const i = paragraphAt(item.index);
              return (
                <div
                  key={item.key}
                  ref={virtualizer.measureElement}
                  data-index={item.index}
                  className="absolute left-0 top-0 w-full"
                  style={{ transform: `translateY(${item.start}px)` }}
                >
                  <LiveParagraphView
                    paragraph={paragraphs[i]}
                    index={i}
                    viewMode={viewMode}
                    isLast={i === paragraphs.length - 1}
                  />
                </div>
              );
            })}
          </div>
        )}
      </section>
    </div>
  );
}
