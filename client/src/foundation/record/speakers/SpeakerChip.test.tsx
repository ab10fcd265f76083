import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { HttpResponse, http } from 'msw';
import { setupServer } from 'msw/node';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { API_BASE } from '@/foundation/api';
import '@/i18n';

const toastError = vi.fn();
vi.mock('sonner', () => ({ toast: { error: (...a: unknown[]) => toastError(...a), success: vi.fn() } }));
const { SpeakerHostContext } = await import('./host');
const { SEARCH_REST_MS, SpeakerChip } = await import('./SpeakerChip');
const { BIND_SCOPE_KEY } = await import('./scope');

type Sentence = {
  sentence_id: number;
  task_id: string;
  speaker_origin_id: string;
  speaker_id?: string;
  speaker_name?: string;
};
const s = (task: string, n: number, origin: string, named?: string): Sentence => ({
  sentence_id: n,
  task_id: task,
  speaker_origin_id: origin,
  ...(named ? { speaker_id: named, speaker_name: `N${named}` } : {}),
});
// Detected speaker x in paragraphs 0, 2 (one sentence already named 7) and 3 (a second task).
const paragraphs = [
  { originSentences: [s('a', 1, 'x'), s('a', 2, 'x')] },
  { originSentences: [s('a', 3, 'y', '7')] },
  { originSentences: [s('a', 4, 'x', '7'), s('a', 5, 'x')] },
  { originSentences: [s('b', 1, 'x')] },
];

const suggestions = [
  { id: '7', name: 'Ann', abbr: 'A', color: '#f00', bind: true },
  { id: '8', name: 'Bob', abbr: 'B', color: '#0f0', bind: false },
];
const requests: { path: string; query?: Record<string, string>; body?: Record<string, unknown> }[] = [];
let bindReply: object = {
  code: 1000,
  result: { speaker_id: '9', speaker_name: 'Cyd', speaker_abbr: 'C', speaker_color: '#00f' },
};

const server = setupServer(
  ...['bind-list', 'search'].map((name) =>
    http.get(`${API_BASE}/enhance/asr/speaker/${name}`, ({ request }) => {
      requests.push({ path: name, query: Object.fromEntries(new URL(request.url).searchParams) });
      return HttpResponse.json({ code: 1000, result: { speakers: suggestions } });
    }),
  ),
  ...['bind', 'unbind', 'delete'].map((name) =>
    http.post(`${API_BASE}/enhance/asr/speaker/${name}`, async ({ request }) => {
      requests.push({ path: name, body: (await request.json()) as Record<string, unknown> });
      return HttpResponse.json(name === 'bind' ? bindReply : { code: 1000 });
    }),
  ),
);

beforeAll(() => server.listen({ onUnhandledRequest: 'error' }));
afterAll(() => server.close());

const host = { recordKey: () => 'trans_k', paragraphs: () => paragraphs, changed: vi.fn(), deleted: vi.fn() };

async function openChip(index: number) {
  render(
    <SpeakerHostContext.Provider value={host}>
      <SpeakerChip sentence={paragraphs[index].originSentences[0]} paragraphIndex={index} />
    </SpeakerHostContext.Provider>,
  );
  fireEvent.click(screen.getByTestId('speaker-chip'));
  await screen.findAllByTestId('speaker-suggestion');
}

const posted = (path: string) => requests.filter((r) => r.path === path).map((r) => r.body);

describe('speaker popover', () => {
  beforeEach(() => {
    requests.length = 0;
    localStorage.clear();
    host.changed.mockClear();
    host.deleted.mockClear();
    toastError.mockClear();
    bindReply = {
      code: 1000,
      result: { speaker_id: '9', speaker_name: 'Cyd', speaker_abbr: 'C', speaker_color: '#00f' },
    };
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(cleanup);

  it('lists suggestions for the paragraph by number and task, then searches the rested text only', async () => {
    await openChip(0);
    expect(requests[0]).toEqual({
      path: 'bind-list',
      query: { parent_id: 'trans_k', sentence_id: '1,2', task_id: 'a,a', search: '' },
    });
    const box = screen.getByTestId('speaker-search');
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      for (const v of ['A', 'An', 'Ann']) {
        fireEvent.change(box, { target: { value: v } });
        await act(async () => vi.advanceTimersByTime(SEARCH_REST_MS - 1));
      }
      expect(requests.filter((r) => r.path === 'search')).toEqual([]);
      await act(async () => vi.advanceTimersByTime(1));
    } finally {
      vi.useRealTimers();
    }
    await waitFor(() => expect(requests.some((r) => r.path === 'search')).toBe(true));
    expect(requests.filter((r) => r.path === 'search').map((r) => r.query?.search)).toEqual(['Ann']);
  });

  it('does not search while an input method is composing, and searches the composed text', async () => {
    await openChip(0);
    const box = screen.getByTestId('speaker-search');
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      fireEvent.compositionStart(box);
      for (const v of ['ni', 'nihao', '你好']) {
        fireEvent.change(box, { target: { value: v } });
        await act(async () => vi.advanceTimersByTime(SEARCH_REST_MS * 2));
      }
      expect(requests.filter((r) => r.path === 'search')).toEqual([]);
      fireEvent.compositionEnd(box);
      await act(async () => vi.advanceTimersByTime(SEARCH_REST_MS));
    } finally {
      vi.useRealTimers();
    }
    await waitFor(() => expect(requests.some((r) => r.path === 'search')).toBe(true));
    expect(requests.filter((r) => r.path === 'search').map((r) => r.query?.search)).toEqual(['你好']);
  });

  it.each([
    ['flagged as composing', { isComposing: true }],
    ['that WebKit sends after the composition ended', { keyCode: 229 }],
  ])('an Enter %s commits the input method and tags nobody; a plain Enter tags', async (_n, init) => {
    await openChip(0);
    const box = screen.getByTestId('speaker-search');
    fireEvent.compositionStart(box);
    fireEvent.change(box, { target: { value: '你好' } });
    fireEvent.compositionEnd(box);
    fireEvent.keyDown(box, { key: 'Enter', ...init });
    await act(async () => {});
    expect(posted('bind')).toEqual([]);
    fireEvent.keyDown(box, { key: 'Enter' });
    await waitFor(() => expect(posted('bind')).toHaveLength(1));
  });

  it('a first naming sends every unnamed sentence of the detected speaker with scope 2, whatever is stored', async () => {
    localStorage.setItem(BIND_SCOPE_KEY, '"3"');
    await openChip(0);
    fireEvent.change(screen.getByTestId('speaker-search'), { target: { value: ' Cyd ' } });
    fireEvent.click(screen.getByTestId('speaker-tag'));
    await waitFor(() => expect(host.changed).toHaveBeenCalled());
    expect(posted('bind')).toEqual([
      { parent_id: 'trans_k', sentence_id: '1,2,5,1', task_id: 'a,a,a,b', speaker_name: 'Cyd', bind_type: 2 },
    ]);
    expect(host.changed).toHaveBeenCalledWith({
      paragraphIndex: 0,
      bind_type: 'current',
      pre_speaker_id: '',
      speakerInfo: { speaker_id: '9', speaker_name: 'Cyd', speaker_abbr: 'C', speaker_color: '#00f' },
      speaker_origin_id: 'x',
    });
    // Unnamed paragraph: no scope choice.
    expect(screen.queryByTestId('speaker-scope')).toBeNull();
  });

  it('renaming a named paragraph with stored scope 3 sends scope 3 and only its sentences; a bound suggestion does nothing', async () => {
    localStorage.setItem(BIND_SCOPE_KEY, '"3"');
    await openChip(2);
    const [annRow, bobRow] = screen.getAllByTestId('speaker-suggestion');
    fireEvent.click(annRow.querySelector('button') as HTMLElement);
    fireEvent.click(bobRow.querySelector('button') as HTMLElement);
    await waitFor(() => expect(host.changed).toHaveBeenCalled());
    expect(posted('bind')).toEqual([
      {
        parent_id: 'trans_k',
        sentence_id: '4,5',
        task_id: 'a,a',
        speaker_name: 'Bob',
        bind_type: 3,
        speaker_id: '8',
      },
    ]);
    expect(host.changed.mock.calls[0][0]).toMatchObject({
      bind_type: 'all',
      pre_speaker_id: '7',
      speaker_origin_id: undefined,
    });
  });

  it('stores the scope choice at once', async () => {
    await openChip(1);
    expect(screen.getByTestId('speaker-scope-2')).toHaveAttribute('data-state', 'checked');
    fireEvent.click(screen.getByTestId('speaker-scope-3'));
    expect(localStorage.getItem(BIND_SCOPE_KEY)).toBe('"3"');
    expect(screen.getByTestId('speaker-scope-3')).toHaveAttribute('data-state', 'checked');
  });

  it('untags the paragraph sentences from that speaker', async () => {
    await openChip(1);
    fireEvent.click(screen.getByTestId('speaker-untag'));
    await waitFor(() => expect(host.changed).toHaveBeenCalled());
    expect(posted('unbind')).toEqual([
      { parent_id: 'trans_k', speaker_id: '7', sentence_id: '3', task_id: 'a' },
    ]);
    expect(host.changed).toHaveBeenCalledWith({
      paragraphIndex: 1,
      bind_type: 'current',
      pre_speaker_id: '7',
    });
  });

  it('asks before deleting a named speaker from every record', async () => {
    await openChip(1);
    fireEvent.click(screen.getAllByTestId('speaker-delete')[1]);
    expect(screen.getByTestId('speaker-delete-confirm')).toHaveTextContent('Bob');
    fireEvent.click(screen.getByText('Cancel'));
    expect(posted('delete')).toEqual([]);
    fireEvent.click(screen.getAllByTestId('speaker-delete')[1]);
    fireEvent.click(screen.getByTestId('speaker-delete-ok'));
    await waitFor(() => expect(host.deleted).toHaveBeenCalledWith('8'));
    expect(posted('delete')).toEqual([{ parent_id: 'trans_k', speaker_id: '8' }]);
  });

  it('a refused naming says so and changes nothing', async () => {
    bindReply = { code: 1001, message: 'bad' };
    await openChip(0);
    fireEvent.change(screen.getByTestId('speaker-search'), { target: { value: 'Cyd' } });
    await act(async () => fireEvent.click(screen.getByTestId('speaker-tag')));
    await waitFor(() =>
      expect(toastError).toHaveBeenCalledWith('Could not change the speaker. Please try again.'),
    );
    expect(host.changed).not.toHaveBeenCalled();
    expect(screen.getByTestId('speaker-search')).toHaveValue('Cyd');
  });
});
