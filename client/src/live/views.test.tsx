import { act, cleanup, render, screen } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('@/foundation/analytics', () => ({ firebaseAnalytics: { track: vi.fn() }, EventName: {} }));
// Every paragraph view runs the selection hook once per render: counting its calls counts renders.
const paragraphRenders: unknown[] = [];
vi.mock('@/foundation/record/useParagraphSelection', async (importOriginal) => {
  const real = await importOriginal<typeof import('@/foundation/record/useParagraphSelection')>();
  return {
    ...real,
    useParagraphSelection: (...args: Parameters<typeof real.useParagraphSelection>) => {
      paragraphRenders.push(args[1]);
      return real.useParagraphSelection(...args);
    },
  };
});
const { useTranscribingStore, ViewMode, RecordingStatus } = await import('./store');
const { LiveTranscript } = await import('./LiveTranscript');
const { makeOneSecondHandler } = await import('./useStartRecord');
const { applySentenceMessage, emptyTranscript } = await import('./paragraphs');

function transcript() {
  const ctx = { from: 'en', to: 'fr', speakerDiarization: 0 as const, now: 0 };
  let s = applySentenceMessage(
    emptyTranscript(),
    { sentence_id: 1, result: 'Hello.', translate: 1, translate_result: 'Bonjour.' },
    { name: 'SentenceEnd', task_id: 'a' },
    ctx,
  );
  s = applySentenceMessage(
    s,
    { sentence_id: 2, result: 'Untranslated.', translate: 0 },
    { name: 'SentenceEnd', task_id: 'b' },
    ctx,
  );
  return s;
}

// The test page has no layout: the transcript's scroll box gets the height the list windows over.
const VIEW_PX = 600;
const clientHeight = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientHeight');

describe('live views', () => {
  beforeAll(() => {
    Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
      configurable: true,
      get(this: HTMLElement) {
        return this.dataset.testid === 'live-transcript' ? VIEW_PX : 0;
      },
    });
  });
  afterAll(() => {
    if (clientHeight) Object.defineProperty(HTMLElement.prototype, 'clientHeight', clientHeight);
    else Reflect.deleteProperty(HTMLElement.prototype, 'clientHeight');
  });
  beforeEach(() => {
    useTranscribingStore.getState().destroy();
  });
  afterEach(cleanup);

  it.each([
    [ViewMode.BOTH, ['Hello.', 'Bonjour.', 'Untranslated.'], 2],
    [ViewMode.ORIGINAL, ['Hello.', 'Untranslated.'], 2],
    [ViewMode.TRANSLATION, ['Bonjour.'], 1],
  ])('view mode %s shows %j in %i paragraphs', (viewMode, texts, count) => {
    useTranscribingStore.setState({ ...transcript(), viewMode, recordingStatus: RecordingStatus.RECORDING });
    render(<LiveTranscript />);
    expect(screen.getAllByTestId('live-paragraph')).toHaveLength(count);
    for (const t of texts) expect(screen.getByText(t)).toBeInTheDocument();
    if (viewMode === ViewMode.TRANSLATION) expect(screen.queryByText('Untranslated.')).toBeNull();
  });

  it('a sentence update re-renders only the last paragraph', () => {
    useTranscribingStore.setState({
      ...transcript(),
      viewMode: ViewMode.BOTH,
      recordingStatus: RecordingStatus.RECORDING,
    });
    render(<LiveTranscript />);
    paragraphRenders.length = 0;
    const ctx = { from: 'en', to: 'fr', speakerDiarization: 0 as const, now: 0 };
    act(() => {
      const st = useTranscribingStore.getState();
      useTranscribingStore.setState(
        applySentenceMessage(
          st,
          { sentence_id: 2, result: 'Untranslated, longer.', translate: 0 },
          { name: 'TranscriptionResultChanged', task_id: 'b' },
          ctx,
        ),
      );
    });
    expect(screen.getByText('Untranslated, longer.')).toBeInTheDocument();
    const last = useTranscribingStore.getState().paragraphs[1];
    expect(paragraphRenders).toEqual([last]);
  });

  it('a long transcript puts only the rows in and near the view into the page', () => {
    const ctx = { from: 'en', to: 'fr', speakerDiarization: 0 as const, now: 0 };
    let s = emptyTranscript();
    for (let id = 1; id <= 1000; id++) {
      s = applySentenceMessage(
        s,
        { sentence_id: id, result: `S${id}.`, translate: 0 },
        { name: 'SentenceEnd', task_id: `t${id}` },
        ctx,
      );
    }
    expect(s.paragraphs).toHaveLength(1000);
    useTranscribingStore.setState({
      ...s,
      viewMode: ViewMode.BOTH,
      recordingStatus: RecordingStatus.RECORDING,
    });
    render(<LiveTranscript />);
    const shown = screen.getAllByTestId('live-paragraph').map((p) => Number(p.dataset.paragraphIndex));
    // The view at the top: the first rows, in order, and a bounded number of them.
    expect(shown[0]).toBe(0);
    expect(shown).toEqual(shown.map((_, i) => i));
    expect(shown.length).toBeGreaterThan(VIEW_PX / 150);
    expect(shown.length).toBeLessThan(60);
  });

  it('shows the loader, or the tap-mic hint while paused, before the first sentence', () => {
    useTranscribingStore.setState({ recordingStatus: RecordingStatus.RECORDING });
    const { unmount } = render(<LiveTranscript />);
    expect(screen.getByTestId('transcribing-loader')).toBeInTheDocument();
    unmount();
    useTranscribingStore.setState({ recordingStatus: RecordingStatus.PAUSED });
    render(<LiveTranscript />);
    expect(screen.getByText('Please tap mic to transcribe')).toBeInTheDocument();
  });

  it('every captured second counts, also before a task runs; reports go out only while one runs', () => {
    const send = vi.fn();
    useTranscribingStore.setState({ socket: { send } as never, isTranscriptionStarted: false });
    const tick = makeOneSecondHandler(120);
    tick(); // start-up audio: buffered and sent later, so it counts
    expect(useTranscribingStore.getState().duration).toBe(0);
    tick();
    expect(useTranscribingStore.getState().duration).toBe(1);
    expect(send).not.toHaveBeenCalled();
    useTranscribingStore.setState({ isTranscriptionStarted: true });
    tick();
    expect(useTranscribingStore.getState().duration).toBe(2);
    useTranscribingStore.setState({ isTranscriptionStarted: false }); // a restart
    tick();
    useTranscribingStore.setState({ isTranscriptionStarted: true });
    tick();
    expect(useTranscribingStore.getState().duration).toBe(4);
    expect(send.mock.calls.map((c) => c[0].payload.total_conversation_time)).toEqual([122, 124]);
    useTranscribingStore.setState({ socket: null });
  });
});
