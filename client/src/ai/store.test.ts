import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('@/foundation/api', () => ({ chatCompletions: vi.fn() }));
const api = await import('@/foundation/api');
const { useAIState, CHAT_TIMEOUT_MS } = await import('./store');
const { contextTemplate, questionContent } = await import('./context');

const post = vi.mocked(api.chatCompletions);
const st = () => useAIState.getState();
const answer = (content: string) => ({ choices: [{ message: { role: 'assistant', content } }] });
const ask = (q: string) => st().chatCompletions({ role: 'user', content: q, userInput: q }, 401);

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

describe('question content', () => {
  it('fills the context layout exactly', () => {
    expect(contextTemplate('What was decided?', 'We ship on Friday.')).toBe(
      [
        '',
        '## User Question',
        'What was decided?',
        '',
        '## Context Information',
        "The following is transcribed audio content that may be relevant to the user's question:",
        '',
        '---',
        'We ship on Friday.',
        '---',
        '',
        '## Instructions',
        "Please answer the user's question above.",
        '- If the question is related to the transcribed content, use it as context to provide a comprehensive answer.',
        '- If the question is unrelated to the transcribed content, ignore the transcription and answer the question directly.',
      ].join('\n'),
    );
  });

  it.each([
    ['first question about a record', { contextSent: false, liveText: '' }, true],
    ['second question about a record', { contextSent: true, liveText: '' }, false],
    ['every question during a live session', { contextSent: true, liveText: 'Still talking' }, true],
    ['a suggested question', { contextSent: true, liveText: '', forceContext: true }, true],
  ])('%s', (_name, opts, withContext) => {
    const out = questionContent('Who?', { transcript: 'T', ...opts });
    expect(out).toBe(withContext ? contextTemplate('Who?', 'T') : 'Who?');
  });
});

describe('useAIState.chatCompletions', () => {
  beforeEach(() => {
    st().destroyStore();
    post.mockReset();
  });
  afterEach(() => vi.useRealTimers());

  it('sends only role and content, leaves failed questions out, and appends the answer', async () => {
    post.mockRejectedValueOnce(new Error('offline'));
    await expect(ask('one')).rejects.toThrow('offline');
    post.mockResolvedValueOnce(answer('Two it is.'));
    await expect(ask('two')).resolves.toBe(true);
    expect(post).toHaveBeenLastCalledWith({ messages: [{ role: 'user', content: 'two' }], scene: 401 });
    expect(st().messages.map((m) => [m.role, m.userInput ?? m.content, m.error])).toEqual([
      ['user', 'one', 'offline'],
      ['user', 'two', undefined],
      ['assistant', 'Two it is.', undefined],
    ]);
    expect(st().isGenerating).toBe(false);
  });

  it('attaches an error to the question that caused it, not to the last one', async () => {
    const first = deferred<unknown>();
    post.mockReturnValueOnce(first.promise as never).mockResolvedValueOnce(answer('B'));
    const a = ask('A');
    await ask('B');
    expect(st().isGenerating).toBe(true); // A is still out
    first.resolve({ error: { message: 'model overloaded' } });
    await expect(a).rejects.toBeTruthy();
    expect(st().messages.map((m) => [m.userInput ?? m.content, m.error])).toEqual([
      ['A', 'model overloaded'],
      ['B', undefined],
      ['B', undefined],
    ]);
    expect(st().isGenerating).toBe(false);
  });

  it('drops a reply that arrives after the conversation was reset', async () => {
    const late = deferred<unknown>();
    post.mockReturnValueOnce(late.promise as never);
    const pending = ask('Q');
    st().destroyStore();
    late.resolve(answer('too late'));
    await expect(pending).resolves.toBe(false);
    expect(st().messages).toEqual([]);
    expect(st().isGenerating).toBe(false);
  });

  it('ends a hung answer after the time-out, marked on its question', async () => {
    vi.useFakeTimers();
    post.mockReturnValueOnce(new Promise(() => {}) as never);
    const pending = ask('Anyone?');
    const seen = expect(pending).rejects.toThrow('timeout');
    await vi.advanceTimersByTimeAsync(CHAT_TIMEOUT_MS);
    await seen;
    expect(st().messages[0].error).toBe('timeout');
    expect(st().isGenerating).toBe(false);
  });

  it('starts over when another record is bound, keeps the conversation for the same one', async () => {
    post.mockResolvedValue(answer('ok'));
    st().bindConversation('trans_a');
    await ask('Q');
    st().bindConversation('trans_a');
    expect(st().messages).toHaveLength(2);
    st().bindConversation('trans_b');
    expect(st().messages).toEqual([]);
  });
});
