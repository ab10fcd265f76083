import { act, cleanup, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  announceOnce,
  announceStatus,
  LiveAnnouncer,
  LOG_LIMIT,
  resetAnnouncer,
} from '@/foundation/announcer';

vi.mock('@/foundation/analytics', () => ({ firebaseAnalytics: { track: vi.fn() }, EventName: {} }));
const { useTranscribingStore, ViewMode, RecordingStatus } = await import('./store');
const { applySentenceMessage, emptyTranscript } = await import('./paragraphs');
const { useLiveAnnouncements } = await import('./announcements');

const ctx = { from: 'en', to: 'fr', speakerDiarization: 0 as const, now: 0 };
let transcript = emptyTranscript();

/** One speech-server message of a translating session, applied to the store as the session does. */
function message(name: string, task_id: string, sentence_id: number, result: string, translation?: string) {
  transcript = applySentenceMessage(
    transcript,
    { sentence_id, result, translate: 1, translate_result: translation },
    { name, task_id },
    ctx,
  );
  act(() => useTranscribingStore.setState({ paragraphs: transcript.paragraphs }));
}

const spoken = () => [...screen.getByTestId('announcer-log').children].map((p) => p.textContent);
const status = () => screen.getByTestId('announcer-status').textContent;

beforeEach(() => {
  resetAnnouncer();
  transcript = emptyTranscript();
  useTranscribingStore.setState({
    paragraphs: [],
    viewMode: ViewMode.BOTH,
    recordingStatus: RecordingStatus.INITIAL,
    connection: 'open',
  });
  render(<LiveAnnouncer />);
});
afterEach(cleanup);

describe('announcer', () => {
  it('says a key once, however often it comes, and keeps only the newest messages', () => {
    act(() => {
      announceOnce('a', 'First.');
      announceOnce('a', 'First, corrected.');
      announceOnce('b', '   ');
      announceOnce('b', 'Second.');
    });
    expect(spoken()).toEqual(['First.']);
    act(() => {
      for (let i = 0; i < LOG_LIMIT + 5; i++) announceOnce(`k${i}`, `S${i}`);
    });
    expect(spoken()).toHaveLength(LOG_LIMIT);
    expect(spoken().at(-1)).toBe(`S${LOG_LIMIT + 4}`);
  });

  it('says a state once per change, again when it comes back', () => {
    act(() => announceStatus('Recording'));
    const first = screen.getByTestId('announcer-status').firstElementChild;
    act(() => announceStatus('Recording'));
    // The same node: a reader hears nothing new.
    expect(screen.getByTestId('announcer-status').firstElementChild).toBe(first);
    act(() => announceStatus('Paused'));
    act(() => announceStatus('Recording'));
    expect(status()).toBe('Recording');
    expect(screen.getByTestId('announcer-status').firstElementChild).not.toBe(first);
  });
});

describe('live session announcements', () => {
  it('reads finished sentences and their translations once, never partial results', () => {
    renderHook(() => useLiveAnnouncements());
    message('SentenceBegin', 't', 1, 'Hel');
    message('TranscriptionResultChanged', 't', 1, 'Hello there');
    expect(spoken()).toEqual([]);
    message('SentenceEnd', 't', 1, 'Hello there.', 'Bonjour.');
    message('SentenceBegin', 't', 2, 'How');
    message('TranscriptionResultChanged', 't', 2, 'How are');
    message('SentenceEnd', 't', 2, 'How are you?', 'Comment ça va ?');
    // A restarted task numbers from 1 again: a new sentence, not a repeat.
    message('SentenceEnd', 'u', 1, 'Fine.', 'Bien.');
    expect(spoken()).toEqual([
      'Hello there.',
      'Bonjour.',
      'How are you?',
      'Comment ça va ?',
      'Fine.',
      'Bien.',
    ]);
  });

  it('does not read what was on screen before the view opened, nor the side the user hid', () => {
    message('SentenceEnd', 't', 1, 'Before.', 'Avant.');
    useTranscribingStore.setState({ viewMode: ViewMode.TRANSLATION });
    renderHook(() => useLiveAnnouncements());
    message('SentenceEnd', 't', 2, 'After.', 'Après.');
    expect(spoken()).toEqual(['Après.']);
    // Showing the original again later does not read out the sentences it hid.
    act(() => useTranscribingStore.setState({ viewMode: ViewMode.BOTH }));
    message('SentenceEnd', 't', 3, 'Later.', 'Plus tard.');
    expect(spoken()).toEqual(['Après.', 'Later.', 'Plus tard.']);
  });

  it('says the control card state changes', () => {
    renderHook(() => useLiveAnnouncements());
    const states: [Partial<ReturnType<typeof useTranscribingStore.getState>>, string][] = [
      [{ recordingStatus: RecordingStatus.RECORDING }, 'Recording'],
      [{ connection: 'reconnecting' }, 'Connection lost. Reconnecting… recording continues.'],
      [{ connection: 'open' }, 'Recording'],
      [{ recordingStatus: RecordingStatus.PAUSED }, 'Recording paused'],
      [{ recordingStatus: RecordingStatus.STOPPING }, 'Saving the recording…'],
    ];
    for (const [change, text] of states) {
      act(() => useTranscribingStore.setState(change));
      expect(status()).toBe(text);
    }
  });
});
