// The floating "Highlight"/"Unhighlight" button of one paragraph: analyses a mouse selection in
// the paragraph (or one made from the keyboard) and remembers the ranges to act on.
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

  /** Reads the page's selection as a mouse-up does; true when the popup is shown. */
  const analyse = useCallback((): boolean => {
    const sel = currentSelectionRange();
    const root = rootRef.current;
    if (!sel || !root) return false;
    setPopup(null);
    const ranges = rangesFromDomRange(sel.range, sel.text, root);
    if (!ranges) return false;
    const analysis = analyseRanges(ranges, paragraph);
    if (!analysis || !sel.text.trim()) return false;
    const box = sel.range.getBoundingClientRect();
    const rootBox = root.getBoundingClientRect();
    setPopup({
      left: box.left + box.width / 2 - rootBox.left,
      top: box.top - rootBox.top - 44,
      covered: analysis.covered,
      ranges: analysis.ranges,
    });
    return true;
  }, [rootRef, paragraph]);

  const onMouseUp = useCallback(
    (e: React.MouseEvent) => {
      if ((e.target as HTMLElement).closest('[data-selection-popup]')) return;
      analyse();
    },
    [analyse],
  );

  /**
   * The keyboard's way to the same popup: Enter on the focused paragraph selects its first line
   * of sentences (the original, or the translation when only that is shown); a selection made with
   * the keyboard (caret browsing) is read when the keys are released.
   */
  const selectByKeyboard = useCallback(
    (e: React.KeyboardEvent): boolean => {
      const root = rootRef.current;
      if (!root || e.target !== root) return false;
      if (e.key === 'Enter') {
        const line = root.querySelector('[data-sentence-id]')?.parentElement;
        const sel = window.getSelection();
        if (!line || !sel) return false;
        // From the first to the last text node: the analysis walks up from text to the sentences.
        const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
        const first = walker.nextNode();
        let last = first;
        for (let n = walker.nextNode(); n; n = walker.nextNode()) last = n;
        if (!first || !last) return false;
        const range = document.createRange();
        range.setStart(first, 0);
        range.setEnd(last, last.textContent?.length ?? 0);
        sel.removeAllRanges();
        sel.addRange(range);
        return analyse();
      }
      if (e.shiftKey && e.type === 'keyup') return analyse();
      return false;
    },
    [rootRef, analyse],
  );

  const onMouseLeave = useCallback(() => {
    setPopup((p) => {
      if (p) clearPageSelection();
      return null;
    });
  }, []);

  return { popup, setPopup, onMouseUp, onMouseLeave, selectByKeyboard };
}
