// Turns a text selection over rendered sentences into per-sentence ranges, decides whether the
// selection is already highlighted, and when it is, which stored highlights an unmark removes.
//
// Rendering contract: each sentence is one inline element with data-sentence-id (signed: negative
// for translations) and data-task-id; inside it plain text alternates with one element per
// highlight range carrying data-highlight="start,end".

import { log } from '@/foundation/log';
import { isIntervalCoveredByCombination, type Range as Span } from './highlights';

export interface SelectedRange {
  sentenceId: string;
  sentenceStartOffset: number;
  sentenceEndOffset: number;
  taskId: string;
}

export interface HighlightEntry {
  sentence_id: number;
  task_id: string | number;
  start: number;
  highlight: Span[];
}

export interface HighlightParagraph {
  originSentences: HighlightEntry[];
  translateSentences: HighlightEntry[];
}

export interface MergedPiece {
  sentenceId: string;
  sentenceStart: number;
  sentenceEnd: number;
  taskId: string;
}

export interface MergedHighlight {
  globalStart: number;
  globalEnd: number;
  highlights: MergedPiece[];
}

export interface SelectionAnalysis {
  ranges: SelectedRange[];
  covered: boolean;
  start: number;
  end: number;
}

const SENTENCE_SELECTOR = '[data-sentence-id][data-task-id]';

function sentenceElementOf(node: Node | null, stop: Node | null): HTMLElement | null {
  let n: Node | null = node;
  while (n && n !== stop) {
    if (n.nodeType === Node.ELEMENT_NODE && (n as HTMLElement).matches(SENTENCE_SELECTOR))
      return n as HTMLElement;
    n = n.parentNode;
  }
  if (n && n === stop && n.nodeType === Node.ELEMENT_NODE && (n as HTMLElement).matches(SENTENCE_SELECTOR)) {
    return n as HTMLElement;
  }
  return null;
}

/** Offset of a boundary point (container, offset) within its sentence's text. */
export function offsetInSentence(container: Node, offset: number, sentence: HTMLElement): number {
  if (container.nodeType !== Node.TEXT_NODE) {
    // A boundary between child nodes: count the text of the children before it.
    let total = 0;
    const kids = container.childNodes;
    for (let i = 0; i < offset && i < kids.length; i++) total += kids[i].textContent?.length ?? 0;
    if (container === sentence) return total;
    return total + precedingLength(container as Node, sentence);
  }
  const parent = container.parentNode as HTMLElement | null;
  const unit: Node =
    parent && parent !== sentence && parent.hasAttribute?.('data-highlight') ? parent : container;
  return offset + precedingLength(unit, sentence);
}

function precedingLength(unit: Node, sentence: HTMLElement): number {
  let total = 0;
  let n: Node | null = unit;
  // Walk up to the sentence element, summing text of earlier siblings at each level.
  while (n && n !== sentence) {
    let sib = n.previousSibling;
    while (sib) {
      total += sib.textContent?.length ?? 0;
      sib = sib.previousSibling;
    }
    n = n.parentNode;
  }
  return total;
}

function findEntry(p: HighlightParagraph, signedId: number): HighlightEntry | undefined {
  return (
    p.originSentences.find((e) => e.sentence_id === signedId) ??
    p.translateSentences.find((e) => e.sentence_id === signedId)
  );
}

/** Runs of a paragraph's existing highlights that overlap or touch, in paragraph offsets. */
export function buildMergedHighlights(p: HighlightParagraph): MergedHighlight[] {
  const all: { s: number; e: number; piece: MergedPiece }[] = [];
  for (const entry of [...p.originSentences, ...p.translateSentences]) {
    for (const [a, b] of entry.highlight) {
      all.push({
        s: entry.start + a,
        e: entry.start + b,
        piece: {
          sentenceId: String(entry.sentence_id),
          sentenceStart: a,
          sentenceEnd: b,
          taskId: String(entry.task_id),
        },
      });
    }
  }
  all.sort((x, y) => x.s - y.s);
  const runs: MergedHighlight[] = [];
  for (const h of all) {
    const cur = runs[runs.length - 1];
    if (cur && h.s <= cur.globalEnd) {
      cur.globalEnd = Math.max(cur.globalEnd, h.e);
      cur.highlights.push(h.piece);
    } else {
      runs.push({ globalStart: h.s, globalEnd: h.e, highlights: [h.piece] });
    }
  }
  return runs;
}

/** Per-sentence ranges of a DOM range; null (after a warning) when it does not map to sentences. */
export function rangesFromDomRange(range: Range, text: string, root: Node | null): SelectedRange[] | null {
  const r = range;
  const startEl = sentenceElementOf(r.startContainer, root);
  const endEl = sentenceElementOf(r.endContainer, root);
  if (!startEl || !endEl) {
    log.warn('Cannot find sentence spans for selection');
    return null;
  }
  const startOffset = offsetInSentence(r.startContainer, r.startOffset, startEl);
  const endOffset = offsetInSentence(r.endContainer, r.endOffset, endEl);
  const fragment = r.cloneContents();
  const cloned = Array.from(fragment.querySelectorAll<HTMLElement>(SENTENCE_SELECTOR));
  const ranges: SelectedRange[] = [];
  if (cloned.length === 0) {
    ranges.push({
      sentenceId: startEl.dataset.sentenceId ?? '',
      sentenceStartOffset: startOffset,
      sentenceEndOffset: startOffset + text.length,
      taskId: startEl.dataset.taskId ?? '',
    });
  } else {
    const startId = startEl.dataset.sentenceId;
    const endId = endEl.dataset.sentenceId;
    for (const el of cloned) {
      const id = el.dataset.sentenceId ?? '';
      const len = el.textContent?.length ?? 0;
      let s = 0;
      let e = len;
      if (id === startId) {
        s = startOffset;
        e = s + len;
      }
      if (id === endId) e = endOffset;
      if (s < e)
        ranges.push({
          sentenceId: id,
          sentenceStartOffset: s,
          sentenceEndOffset: e,
          taskId: el.dataset.taskId ?? '',
        });
    }
  }
  if (ranges.length === 0) {
    log.warn('No valid sentences selected');
    return null;
  }
  return ranges;
}

/**
 * Analyses the ranges against the paragraph's existing highlights: when the selection is already
 * covered the ranges become the pieces of the whole stored highlight run that contains it, so an
 * unmark removes stored highlights whole.
 */
export function analyseRanges(ranges: SelectedRange[], p: HighlightParagraph): SelectionAnalysis | null {
  const first = findEntry(p, Number(ranges[0].sentenceId));
  const last = findEntry(p, Number(ranges[ranges.length - 1].sentenceId));
  if (!first || !last) return null;
  const S = first.start + ranges[0].sentenceStartOffset;
  const E = last.start + ranges[ranges.length - 1].sentenceEndOffset;
  const existing: Span[] = [];
  for (const entry of [...p.originSentences, ...p.translateSentences]) {
    for (const [a, b] of entry.highlight) existing.push([entry.start + a, entry.start + b]);
  }
  const covered = isIntervalCoveredByCombination([S, E], existing);
  let out = ranges;
  if (covered) {
    const run = buildMergedHighlights(p).find((m) => m.globalStart <= S && E <= m.globalEnd);
    if (run) {
      out = run.highlights.map((h) => ({
        sentenceId: h.sentenceId,
        sentenceStartOffset: h.sentenceStart,
        sentenceEndOffset: h.sentenceEnd,
        taskId: h.taskId,
      }));
    }
  }
  return { ranges: out, covered, start: S, end: E };
}

/** The current page selection, when it is a non-collapsed one. */
export function currentSelectionRange(): { range: Range; text: string } | null {
  const sel = typeof window !== 'undefined' ? window.getSelection() : null;
  if (!sel || sel.rangeCount === 0 || sel.isCollapsed) return null;
  return { range: sel.getRangeAt(0), text: sel.toString() };
}

/** Finds the index of the paragraph (of a list) holding the sentence element at the selection start. */
export function paragraphIndexOfSentence<P extends HighlightParagraph>(
  paragraphs: P[],
  signedId: number,
  taskId: string,
): number {
  for (let i = paragraphs.length - 1; i >= 0; i--) {
    const e = findEntry(paragraphs[i], signedId);
    if (e && String(e.task_id) === taskId) return i;
  }
  return -1;
}

export function startSentenceElement(range: Range): HTMLElement | null {
  return sentenceElementOf(range.startContainer, null);
}
