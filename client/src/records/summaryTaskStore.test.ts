import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('@/foundation/api', () => ({
  summaryTask: vi.fn(),
  summaryResult: vi.fn(),
  updateTask: vi.fn(),
  highlightTranscribeText: vi.fn(),
}));
const api = await import('@/foundation/api');
const { useSummaryTaskStore, MAX_POLLS, POLL_INTERVAL_MS } = await import('./summaryTaskStore');
const { useRecordStore } = await import('./recordStore');

const task = vi.mocked(api.summaryTask);
const result = vi.mocked(api.summaryResult);
const store = () => useSummaryTaskStore.getState();
const oldItems = [{ task: 'Old item', done: true, id: '1' }];

function showRecord(key: string) {
  useRecordStore.getState().init(key, { parent_id: key, summary: '', todo_list: oldItems } as never);
}

/** Runs the task to its end, advancing the poll timer as often as it waits. */
async function settle<T>(p: Promise<T>): Promise<T> {
  let done = false;
  void p.finally(() => {
    done = true;
  });
  for (let i = 0; i < MAX_POLLS + 5 && !done; i++) await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
  return p;
}

describe('useSummaryTaskStore', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    store().reset();
    useRecordStore.getState().destroy();
    task.mockReset().mockResolvedValue({});
    result.mockReset();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(() => vi.useRealTimers());

  const running = { status: 'running' };
  const done = (actions: unknown[]) => ({ status: 'completed', text: '## Overview\nIt went well.', actions });

  it.each([
    {
      name: 'completes after running, merging text and actions into the shown record',
      replies: [running, running, done([{ task: 'Send the notes', done: false, id: '1' }])],
      outcome: 'completed',
      polls: 3,
      todo: [{ task: 'Send the notes', done: false, id: '1' }],
      summary: '## Overview\nIt went well.',
    },
    {
      name: 'keeps the action items when the result brings none',
      replies: [done([])],
      outcome: 'completed',
      polls: 1,
      todo: oldItems,
      summary: '## Overview\nIt went well.',
    },
    {
      name: 'fails on any other status',
      replies: [running, { status: 'failed' }],
      outcome: 'failed',
      polls: 2,
    },
    {
      name: 'fails when a result request fails',
      replies: [new Error('network')],
      outcome: 'failed',
      polls: 1,
    },
    {
      name: 'gives up after 30 running replies without a 31st request',
      replies: Array.from({ length: 40 }, () => running),
      outcome: 'failed',
      polls: MAX_POLLS,
    },
  ])('$name', async ({ replies, outcome, polls, todo, summary }) => {
    showRecord('trans_a');
    for (const r of replies) {
      if (r instanceof Error) result.mockRejectedValueOnce(r);
      else result.mockResolvedValueOnce(r);
    }
    const out = await settle(store().startSummaryTask({ parent_id: 'trans_a', to: 'en' }));
    expect(out.taskStatus).toBe(outcome);
    expect(result).toHaveBeenCalledTimes(polls);
    expect(store().tasks).toEqual({});
    const record = useRecordStore.getState().record;
    expect(record?.todo_list).toEqual(todo ?? oldItems);
    expect(record?.summary).toBe(summary ?? '');
  });

  it('a failed task request ends the task as failed and allows a new start', async () => {
    task.mockRejectedValueOnce(new Error('refused'));
    expect(await store().startSummaryTask({ parent_id: 'k', to: 'en' })).toEqual({
      response: null,
      taskStatus: 'failed',
    });
    expect(store().tasks).toEqual({});
    expect(result).not.toHaveBeenCalled();
  });

  it('a second start while the task request is still out sends nothing', async () => {
    let release: (v: unknown) => void = () => {};
    task.mockReturnValueOnce(new Promise((r) => (release = r)));
    result.mockResolvedValue(done([]));
    const first = store().startSummaryTask({ parent_id: 'k', to: 'en' });
    const second = await store().startSummaryTask({ parent_id: 'k', to: 'en', template_id: 'meeting' });
    expect(second).toEqual({ response: null, taskStatus: 'in_progress' });
    release({});
    expect((await settle(first)).taskStatus).toBe('completed');
    expect(task).toHaveBeenCalledTimes(1);
    expect(task).toHaveBeenCalledWith({ parent_id: 'k', to: 'en' });
  });

  it('merges a late result only into the record it was started for', async () => {
    showRecord('trans_a');
    result.mockResolvedValueOnce(running).mockResolvedValueOnce(done([{ task: 'A only', id: '9' }]));
    const pending = store().startSummaryTask({ parent_id: 'trans_a', to: 'en' });
    await vi.advanceTimersByTimeAsync(0);
    showRecord('trans_b'); // the user opened another record while the task ran
    const out = await settle(pending);
    expect(out.response?.actions).toEqual([{ task: 'A only', id: '9' }]);
    const shown = useRecordStore.getState();
    expect(shown.id).toBe('trans_b');
    expect(shown.record?.summary).toBe('');
    expect(shown.record?.todo_list).toEqual(oldItems);
  });

  it('stops polling after a reset (sign-out) and does not revive the entry', async () => {
    result.mockResolvedValue(running);
    const pending = store().startSummaryTask({ parent_id: 'k', to: 'en' });
    await vi.advanceTimersByTimeAsync(0);
    store().reset();
    expect((await settle(pending)).taskStatus).toBe('failed');
    expect(result).toHaveBeenCalledTimes(1);
    expect(store().tasks).toEqual({});
  });
});
