// One sentence as an inline element carrying its signed id and task id, with one mark per
// highlighted range: the shape the selection analysis reads back.
import { type MouseEvent, memo, type ReactNode } from 'react';
import type { Range } from './highlights';

interface SentenceSpanProps {
  sentenceId: number;
  taskId: string | number;
  text: string;
  highlight: Range[];
  /** Draw the highlight colour (the highlights tab lists highlighted text without it). */
  marked?: boolean;
  className?: string;
  onMouseUp?: (e: MouseEvent<HTMLSpanElement>) => void;
}

export const SentenceSpan = memo(function SentenceSpan({
  sentenceId,
  taskId,
  text,
  highlight,
  marked = true,
  className,
  onMouseUp,
}: SentenceSpanProps) {
  const parts: ReactNode[] = [];
  let pos = 0;
  for (const [a, b] of highlight) {
    const s = Math.max(a, pos);
    const e = Math.min(b, text.length);
    if (e <= s) continue;
    if (s > pos) parts.push(text.slice(pos, s));
    parts.push(
      <mark
        key={`${s}-${e}`}
        data-highlight={`${a},${b}`}
        data-sentence-id={sentenceId}
        className={marked ? 'rounded-[2px] bg-[#ffd400]/30 text-[#524608]' : 'bg-transparent text-inherit'}
      >
        {text.slice(s, e)}
      </mark>,
    );
    pos = e;
  }
  if (pos < text.length) parts.push(text.slice(pos));
  return (
    // biome-ignore lint/a11y/noStaticElementInteractions: sentences are text; seeking by mouse-up mirrors text selection
    <span
      data-sentence-id={sentenceId}
      data-task-id={String(taskId)}
      className={className}
      onMouseUp={onMouseUp}
    >
      {parts}
    </span>
  );
});
