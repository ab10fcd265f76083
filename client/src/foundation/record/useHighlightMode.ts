// Highlight mode: while the layout store's flag is on, every mouse-up anywhere highlights the
// selection of that mouse-up in the paragraph holding its start sentence.
import { useEffect } from 'react';
import { useLayoutStore } from '@/foundation/stores/layout';
import {
  analyseRanges,
  currentSelectionRange,
  type HighlightParagraph,
  rangesFromDomRange,
  type SelectedRange,
  startSentenceElement,
} from './selection';
import { clearPageSelection } from './useParagraphSelection';

export function useHighlightMode(
  getParagraphs: () => HighlightParagraph[],
  apply: (ranges: SelectedRange[], paragraphIndex: number) => void,
): void {
  const highlighting = useLayoutStore((s) => s.highlighting);
  useEffect(() => {
    if (!highlighting) return;
    const onUp = () => {
      const sel = currentSelectionRange();
      if (!sel) return;
      const start = startSentenceElement(sel.range);
      const holder = start?.closest<HTMLElement>('[data-paragraph-index]');
      if (!holder) return;
      const index = Number(holder.dataset.paragraphIndex);
      const paragraph = getParagraphs()[index];
      if (!paragraph) return;
      const ranges = rangesFromDomRange(sel.range, sel.text, holder);
      if (!ranges) return;
      // Always a highlight: a selection already covered stays as it is.
      const analysis = analyseRanges(ranges, paragraph);
      apply(analysis && !analysis.covered ? analysis.ranges : ranges, index);
      clearPageSelection();
    };
    document.addEventListener('mouseup', onUp);
    return () => document.removeEventListener('mouseup', onUp);
  }, [highlighting, getParagraphs, apply]);
}
