// The floating "Highlight"/"Unhighlight" button of one paragraph: analyses a mouse selection in
// the paragraph and remembers the ranges to act on.
import { type RefObject, useCallback, useState } from 'react';
import {
  analyseRanges,
  currentSelectionRange,
  type HighlightParagraph,
  rangesFromDomRange,
  type SelectedRange,
} from './selection';

export interface SelectionPopup {
  left: number;
  top: number;
  covered: boolean;
  ranges: SelectedRange[];
}

export function clearPageSelection(): void {
  window.getSelection()?.removeAllRanges();
}

export function useParagraphSelection(rootRef: RefObject<HTMLElement | null>, paragraph: HighlightParagraph) {
  const [popup, setPopup] = useState<SelectionPopup | null>(null);

  const onMouseUp = useCallback(
    (e: React.MouseEvent) => {
      if ((e.target as HTMLElement).closest('[data-selection-popup]')) return;
      const sel = currentSelectionRange();
      const root = rootRef.current;
      if (!sel || !root) return;
      setPopup(null);
      const ranges = rangesFromDomRange(sel.range, sel.text, root);
      if (!ranges) return;
      const analysis = analyseRanges(ranges, paragraph);
      if (!analysis || !sel.text.trim()) return;
      const box = sel.range.getBoundingClientRect();
      const rootBox = root.getBoundingClientRect();
      setPopup({
        left: box.left + box.width / 2 - rootBox.left,
        top: box.top - rootBox.top - 44,
        covered: analysis.covered,
        ranges: analysis.ranges,
      });
    },
    [rootRef, paragraph],
  );

  const onMouseLeave = useCallback(() => {
    setPopup((p) => {
      if (p) clearPageSelection();
      return null;
    });
  }, []);

  return { popup, setPopup, onMouseUp, onMouseLeave };
}
