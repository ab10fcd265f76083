import { afterEach, describe, expect, it, vi } from 'vitest';
import { processParagraphs } from './processed';
import { analyseRanges, buildMergedHighlights, rangesFromDomRange } from './selection';

/** Renders a paragraph the way the views do: sentence spans with highlight marks inside. */
function render(sentences: { id: number; text: string; marks?: [number, number][] }[]): HTMLElement {
  const root = document.createElement('div');
  for (const s of sentences) {
    const span = document.createElement('span');
    span.dataset.sentenceId = String(s.id);
    span.dataset.taskId = 't1';
    let pos = 0;
    for (const [a, b] of s.marks ?? []) {
      if (a > pos) span.append(document.createTextNode(s.text.slice(pos, a)));
      const mark = document.createElement('mark');
      mark.dataset.highlight = `${a},${b}`;
      mark.textContent = s.text.slice(a, b);
      span.append(mark);
      pos = b;
    }
    if (pos < s.text.length) span.append(document.createTextNode(s.text.slice(pos)));
    root.append(span);
  }
  document.body.append(root);
  return root;
}

function select(startNode: Node, startOffset: number, endNode: Node, endOffset: number) {
  const r = document.createRange();
  r.setStart(startNode, startOffset);
  r.setEnd(endNode, endOffset);
  return { range: r, text: r.toString() };
}

describe('selection analysis', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });

  it('maps a selection inside one sentence, counting text before a highlight mark', () => {
    const root = render([{ id: 1, text: 'Hello brave world', marks: [[0, 5]] }]);
    const span = root.firstElementChild as HTMLElement;
    const after = span.childNodes[1]; // " brave world"
    const { range, text } = select(after, 1, after, 6);
    expect(rangesFromDomRange(range, text, root)).toEqual([
      { sentenceId: '1', sentenceStartOffset: 6, sentenceEndOffset: 11, taskId: 't1' },
    ]);
  });

  it('splits a selection across sentences into per-sentence ranges', () => {
    const root = render([
      { id: 1, text: 'First one. ' },
      { id: 2, text: 'Second one.' },
    ]);
    const [a, b] = Array.from(root.children).map((e) => e.firstChild as Node);
    const { range, text } = select(a, 6, b, 6);
    expect(rangesFromDomRange(range, text, root)).toEqual([
      { sentenceId: '1', sentenceStartOffset: 6, sentenceEndOffset: 11, taskId: 't1' },
      { sentenceId: '2', sentenceStartOffset: 0, sentenceEndOffset: 6, taskId: 't1' },
    ]);
  });

  it('warns when the selection is outside sentences', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const root = render([{ id: 1, text: 'x' }]);
    const outside = document.createTextNode('outside');
    document.body.append(outside);
    const { range, text } = select(outside, 0, outside, 3);
    expect(rangesFromDomRange(range, text, root)).toBeNull();
    expect(warn).toHaveBeenCalledWith('Cannot find sentence spans for selection');
  });

  it('an unmark of a covered selection removes the whole run, across touching sentences', () => {
    const [p] = processParagraphs([
      {
        sentences: [
          {
            sentence_id: 1,
            task_id: 't1',
            text: 'Hello',
            result: '',
            text_highlight: '2,5',
            begin_at: 0,
            end_at: 0,
          },
          {
            sentence_id: 2,
            task_id: 't1',
            text: 'World',
            result: '',
            text_highlight: '0,3',
            begin_at: 0,
            end_at: 0,
          },
        ],
      },
    ]);
    expect(buildMergedHighlights(p)).toHaveLength(1);
    const a = analyseRanges(
      [{ sentenceId: '2', sentenceStartOffset: 1, sentenceEndOffset: 2, taskId: 't1' }],
      p,
    );
    expect(a?.covered).toBe(true);
    expect(a?.ranges).toEqual([
      { sentenceId: '1', sentenceStartOffset: 2, sentenceEndOffset: 5, taskId: 't1' },
      { sentenceId: '2', sentenceStartOffset: 0, sentenceEndOffset: 3, taskId: 't1' },
    ]);
    const b = analyseRanges(
      [{ sentenceId: '2', sentenceStartOffset: 1, sentenceEndOffset: 5, taskId: 't1' }],
      p,
    );
    expect(b?.covered).toBe(false);
    expect(b?.ranges).toHaveLength(1);
  });
});
