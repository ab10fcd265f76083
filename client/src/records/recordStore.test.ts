import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('@/foundation/api', () => ({ highlightTranscribeText: vi.fn(), updateTask: vi.fn() }));
const api = await import('@/foundation/api');
const { useRecordStore, processParagraphs } = await import('./recordStore');

const sentence = (id: number, text: string, result: string, th = '', rh = '') => ({
  sentence_id: id,
  task_id: 't1',
  text,
  result,
  need_translate: 1 as const,
  text_highlight: th,
  result_highlight: rh,
  begin_at: 0,
  end_at: 1000,
});

const s = () => useRecordStore.getState();
const post = vi.mocked(api.highlightTranscribeText);

describe('useRecordStore', () => {
  beforeEach(() => {
    s().destroy();
    post.mockReset();
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });

  it('runs one offset counter through origins then translations', () => {
    const [p] = processParagraphs([
      { sentences: [sentence(1, 'aaaaa', 'bbbb'), sentence(2, 'ccccccc', 'dddddd')] },
    ]);
    expect(p.originSentences.map((e) => [e.start, e.end])).toEqual([
      [0, 5],
      [5, 12],
    ]);
    expect(p.translateSentences.map((e) => [e.sentence_id, e.start, e.end])).toEqual([
      [-1, 12, 16],
      [-2, 16, 22],
    ]);
    expect(processParagraphs(undefined)).toEqual([]);
  });

  it('sends the other side along and applies the result except for failed sentences', async () => {
    s().setParagraphs([
      { sentences: [sentence(7, 'Hello world', 'Bonjour', '0,5'), sentence(8, 'Again', 'Encore')] },
    ]);
    post.mockResolvedValueOnce({ fail: [{ sentence_id: 7 }] });
    await s().highlight(
      [
        { sentenceId: '-7', sentenceStartOffset: 0, sentenceEndOffset: 3, taskId: 't1' },
        { sentenceId: '8', sentenceStartOffset: 0, sentenceEndOffset: 5, taskId: 't1' },
      ],
      0,
      'trans_x',
    );
    expect(post).toHaveBeenCalledWith([
      { sentence_id: 7, parent_id: 'trans_x', task_id: 't1', text_highlight: '0,5', result_highlight: '0,3' },
      { sentence_id: 8, parent_id: 'trans_x', task_id: 't1', text_highlight: '0,5', result_highlight: '' },
    ]);
    const p = s().processedParagraphs[0];
    expect(p.translateSentences[0].highlight).toEqual([]); // 7 failed: unchanged
    expect(p.originSentences[1].highlight).toEqual([[0, 5]]);
  });

  it('combines both sides of one sentence in one request entry', async () => {
    s().setParagraphs([{ sentences: [sentence(1, 'Hello', 'Salut')] }]);
    post.mockResolvedValueOnce({ fail: [] });
    await s().highlight(
      [
        { sentenceId: '1', sentenceStartOffset: 1, sentenceEndOffset: 5, taskId: 't1' },
        { sentenceId: '-1', sentenceStartOffset: 0, sentenceEndOffset: 2, taskId: 't1' },
      ],
      0,
      'k',
    );
    expect(post.mock.calls[0][0]).toEqual([
      { sentence_id: 1, parent_id: 'k', task_id: 't1', text_highlight: '1,5', result_highlight: '0,2' },
    ]);
  });

  it('a failed request changes nothing; an unknown sentence sends nothing', async () => {
    s().setParagraphs([{ sentences: [sentence(1, 'Hello', 'Salut', '0,2')] }]);
    post.mockRejectedValueOnce(new Error('offline'));
    await s().unHighlight(
      [{ sentenceId: '1', sentenceStartOffset: 0, sentenceEndOffset: 2, taskId: 't1' }],
      0,
      'k',
    );
    expect(s().processedParagraphs[0].originSentences[0].highlight).toEqual([[0, 2]]);
    await s().highlight(
      [{ sentenceId: '99', sentenceStartOffset: 0, sentenceEndOffset: 2, taskId: 't1' }],
      0,
      'k',
    );
    expect(post).toHaveBeenCalledTimes(1);
  });

  it('two quick highlights on one sentence both survive, locally and in what the server gets', async () => {
    s().setParagraphs([{ sentences: [sentence(1, 'Hello brave world', 'Salut')] }]);
    const replies: ((v: { fail: [] }) => void)[] = [];
    post.mockImplementation(() => new Promise((resolve) => replies.push(resolve)));
    const range = (a: number, b: number) => [
      { sentenceId: '1', sentenceStartOffset: a, sentenceEndOffset: b, taskId: 't1' },
    ];
    const first = s().highlight(range(0, 5), 0, 'k');
    const second = s().highlight(range(12, 17), 0, 'k');
    await vi.waitFor(() => expect(replies).toHaveLength(1));
    replies[0]({ fail: [] });
    await vi.waitFor(() => expect(replies).toHaveLength(2));
    replies[1]({ fail: [] });
    await Promise.all([first, second]);
    expect(post.mock.calls[1][0]).toEqual([
      expect.objectContaining({ sentence_id: 1, text_highlight: '0,5,12,17' }),
    ]);
    expect(s().processedParagraphs[0].originSentences[0].highlight).toEqual([
      [0, 5],
      [12, 17],
    ]);
  });

  it('ticks action items by position: of two equal items only the ticked one changes and is sent', async () => {
    const update = vi.mocked(api.updateTask).mockReset().mockResolvedValue({});
    const items = [
      { task: 'Call Ana', done: false, id: '1' },
      { task: 'Call Ana', done: false, id: '2' },
      { task: 'Book room', id: '3' },
    ];
    s().init('trans_a', { parent_id: 'trans_a', title: 'Sync', todo_list: items } as never);
    await s().updateActionItems(1, true);
    expect(s().record?.todo_list?.map((x) => x.done)).toEqual([false, true, undefined]);
    expect(update).toHaveBeenCalledWith({
      parent_id: 'trans_a',
      title: 'Sync',
      todo_list: [
        { task: 'Call Ana', id: '1', done: false },
        { task: 'Call Ana', id: '2', done: true },
        { task: 'Book room', id: '3', done: false },
      ],
    });
  });

  it('quick ticks are saved one after another, each with the newest list', async () => {
    const replies: ((ok: boolean) => void)[] = [];
    const update = vi
      .mocked(api.updateTask)
      .mockReset()
      .mockImplementation(
        () => new Promise((res, rej) => replies.push((ok) => (ok ? res({}) : rej(new Error('offline'))))),
      );
    const items = [
      { task: 'A', done: false },
      { task: 'B', done: false },
    ];
    s().init('trans_a', { parent_id: 'trans_a', todo_list: items } as never);
    const first = s().updateActionItems(0, true);
    const second = s().updateActionItems(1, true);
    await Promise.resolve();
    // The second waits for the first: it cannot overtake it.
    expect(update).toHaveBeenCalledTimes(1);
    // A re-read of the detail while they are saved keeps the ticks on screen.
    s().init('trans_a', { parent_id: 'trans_a', todo_list: items } as never);
    expect(s().record?.todo_list?.map((x) => x.done)).toEqual([true, true]);
    replies[0](true);
    await first;
    await vi.waitFor(() => expect(update).toHaveBeenCalledTimes(2));
    expect(update.mock.calls[1][0]).toMatchObject({
      todo_list: [
        { task: 'A', done: true },
        { task: 'B', done: true },
      ],
    });
    replies[1](true);
    await second;
  });

  it('two failed saves of one item leave the value the service holds', async () => {
    const replies: ((ok: boolean) => void)[] = [];
    vi.mocked(api.updateTask)
      .mockReset()
      .mockImplementation(
        () => new Promise((res, rej) => replies.push((ok) => (ok ? res({}) : rej(new Error('offline'))))),
      );
    s().init('trans_a', { parent_id: 'trans_a', todo_list: [{ task: 'A', done: false }] } as never);
    const on = s().updateActionItems(0, true);
    const off = s().updateActionItems(0, false);
    const failed = Promise.allSettled([on, off]);
    await vi.waitFor(() => expect(replies).toHaveLength(1));
    replies[0](false);
    await vi.waitFor(() => expect(replies).toHaveLength(2));
    // Still waiting for the second: the screen keeps the user's last choice.
    expect(s().record?.todo_list?.[0].done).toBe(false);
    replies[1](false);
    expect((await failed).map((r) => r.status)).toEqual(['rejected', 'rejected']);
    expect(s().record?.todo_list?.[0].done).toBe(false);

    // Ticked on, failed: back to off (the service's value), not to some earlier screen state.
    const again = s().updateActionItems(0, true);
    await vi.waitFor(() => expect(replies).toHaveLength(3));
    expect(s().record?.todo_list?.[0].done).toBe(true);
    replies[2](false);
    await expect(again).rejects.toThrow('offline');
    expect(s().record?.todo_list?.[0].done).toBe(false);
  });

  it.each([
    [
      'a re-read of the same record keeps the player playing',
      'trans_a',
      { isPlaying: true, currentTime: 12 },
    ],
    ['another record starts the player afresh', 'trans_b', { isPlaying: false, currentTime: 0 }],
  ])('%s', (_n, key, expected) => {
    s().init('trans_a', { parent_id: 'trans_a', title: 'A' } as never);
    s().switchPlay(true);
    s().setCurrentTime(12);
    s().init(key, { parent_id: key, title: 'Renamed' } as never);
    expect(s().audio).toMatchObject(expected);
  });

  it('a failed save undoes the tick and rejects, so the screen can say so', async () => {
    vi.mocked(api.updateTask).mockReset().mockRejectedValue(new Error('offline'));
    s().init('trans_a', { parent_id: 'trans_a', todo_list: [{ task: 'A', done: false }] } as never);
    await expect(s().updateActionItems(0, true)).rejects.toThrow('offline');
    expect(s().record?.todo_list).toEqual([{ task: 'A', done: false }]);
  });
});
