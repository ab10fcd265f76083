import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '@/i18n';

vi.mock('@/foundation/api', () => ({ chatCompletions: vi.fn() }));
vi.mock('@/foundation/analytics', () => ({ firebaseAnalytics: { track: vi.fn() }, EventName: {} }));
const api = await import('@/foundation/api');
const { ChatPane } = await import('./ChatPane');
const { useAIState } = await import('./store');
const { contextTemplate } = await import('./context');

const post = vi.mocked(api.chatCompletions);
const source = {
  key: 'trans_a',
  scene: 401 as const,
  transcript: () => 'We ship on Friday.',
  liveText: () => '',
  analyticsScene: () => 'history' as const,
};

describe('ChatPane', () => {
  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    useAIState.getState().destroyStore();
    post.mockReset().mockResolvedValue({ choices: [{ message: { role: 'assistant', content: 'Friday.' } }] });
  });
  afterEach(cleanup);

  it('Enter sends, but not while an input method composes; the box empties', async () => {
    render(<ChatPane source={source} hasRecords={false} />);
    const box = screen.getByTestId('chat-input') as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: '发货' } });
    fireEvent.keyDown(box, { key: 'Enter', isComposing: true });
    fireEvent.keyDown(box, { key: 'Enter', keyCode: 229 });
    fireEvent.keyDown(box, { key: 'Enter', shiftKey: true });
    expect(post).not.toHaveBeenCalled();
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(box.value).toBe('');
    await screen.findByTestId('chat-answer');
    expect(post).toHaveBeenCalledWith({
      messages: [{ role: 'user', content: contextTemplate('发货', 'We ship on Friday.') }],
      scene: 401,
    });
    expect(screen.getByTestId('chat-user-message')).toHaveTextContent('发货');
  });

  it('offers suggestions when there are records, and a greeting otherwise', async () => {
    const { rerender } = render(<ChatPane source={source} hasRecords={false} />);
    expect(screen.getByTestId('chat-greeting')).toHaveTextContent('Vorlo');
    rerender(<ChatPane source={source} hasRecords />);
    fireEvent.click(screen.getByText('The theme of this conference'));
    await waitFor(() => expect(post).toHaveBeenCalledTimes(1));
    expect(post.mock.calls[0][0]).toMatchObject({
      messages: [{ content: contextTemplate('The theme of this conference', 'We ship on Friday.') }],
    });
  });

  it('keeps sending the transcript until a question that carried it is answered', async () => {
    let failFirst: (e: Error) => void = () => {};
    post.mockReset();
    post.mockReturnValueOnce(new Promise((_, reject) => (failFirst = reject)) as never);
    post.mockResolvedValue({ choices: [{ message: { role: 'assistant', content: 'Friday.' } }] });
    render(<ChatPane source={source} hasRecords={false} />);
    const ask = (q: string) => {
      fireEvent.change(screen.getByTestId('chat-input'), { target: { value: q } });
      fireEvent.click(screen.getByTestId('chat-send'));
    };
    const lastContent = () => {
      const { messages } = (post.mock.lastCall ?? [])[0] as { messages: { content: string }[] };
      return messages.at(-1)?.content;
    };
    ask('When?');
    // The first question is still pending: the second carries the transcript too.
    ask('Where?');
    await waitFor(() => expect(post).toHaveBeenCalledTimes(2));
    expect(lastContent()).toBe(contextTemplate('Where?', 'We ship on Friday.'));
    failFirst(new Error('timeout'));
    await screen.findByTestId('chat-warning');
    // "Where?" was answered with the transcript: the next goes bare.
    ask('Who?');
    await waitFor(() => expect(post).toHaveBeenCalledTimes(3));
    expect(lastContent()).toBe('Who?');
  });

  it('after the first question fails, the next one carries the transcript', async () => {
    post.mockRejectedValueOnce(new Error('timeout'));
    render(<ChatPane source={source} hasRecords={false} />);
    fireEvent.change(screen.getByTestId('chat-input'), { target: { value: 'When?' } });
    fireEvent.click(screen.getByTestId('chat-send'));
    await screen.findByTestId('chat-warning');
    fireEvent.change(screen.getByTestId('chat-input'), { target: { value: 'Where?' } });
    fireEvent.click(screen.getByTestId('chat-send'));
    await waitFor(() => expect(post).toHaveBeenCalledTimes(2));
    const { messages } = (post.mock.lastCall ?? [])[0] as { messages: { content: string }[] };
    expect(messages).toEqual([{ role: 'user', content: contextTemplate('Where?', 'We ship on Friday.') }]);
  });

  it('marks a failed question and lets the user ask it again', async () => {
    post.mockRejectedValueOnce(new Error('offline'));
    render(<ChatPane source={source} hasRecords={false} />);
    const box = screen.getByTestId('chat-input');
    fireEvent.change(box, { target: { value: 'When?' } });
    fireEvent.click(screen.getByTestId('chat-send'));
    await screen.findByTestId('chat-warning');
    fireEvent.click(screen.getByText('Ask again'));
    await screen.findByTestId('chat-answer');
    expect(post).toHaveBeenCalledTimes(2);
  });
});
