import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeWebSocket } from '../test/fakeWebSocket';

vi.mock('@/foundation/credentials', () => ({
  generateNonce: () => 'n0n3',
  generateSignature: async () => 'sig',
  secureConfig: { getAppKey: async () => 'app-key', getAppSecret: async () => 'secret' },
}));
vi.mock('@/foundation/analytics', () => ({ firebaseAnalytics: { track: vi.fn() } }));
vi.mock('@/foundation/api', () => ({
  highlightTranscribeText: vi.fn(async () => ({ fail: [] })),
  summaryTask: vi.fn(),
  summaryResult: vi.fn(),
  getRecordList: vi.fn(),
}));
const recorder = { pause: vi.fn(), resume: vi.fn(), updateHighAccuracyMode: vi.fn() };
const destroyInstance = vi.fn();
let opusSupported = true;
vi.mock('./audioRecorder', () => ({
  AudioRecorder: { destroyInstance: () => destroyInstance() },
  detectAudioEncoderSupport: async () => opusSupported,
}));

const api = await import('@/foundation/api');
const { useUserStore } = await import('@/foundation/user/store');
const { useRouteGuard } = await import('@/foundation/stores/routeGuard');
const { useTranscribingStore, RecordingStatus, COMPLETION_TIMEOUT_MS, SETTINGS_STORAGE_KEY } = await import(
  './store'
);

const store = () => useTranscribingStore.getState();
const names = (ws: FakeWebSocket) =>
  ws.frames.map((f) => (f.header as { name?: string }).name ?? (f as { type?: string }).type);

async function liveSession() {
  store().connectWs({ taskId: 'aitranslateweb@abc' });
  const ws = FakeWebSocket.last();
  store().setTranscribeState({ recorder: recorder as never });
  await vi.advanceTimersByTimeAsync(0);
  ws.open();
  ws.receive({ header: { name: 'TranscriptionStarted' } });
  return ws;
}

describe('useTranscribingStore', () => {
  const realWs = globalThis.WebSocket;
  beforeEach(() => {
    FakeWebSocket.install();
    vi.useFakeTimers();
    localStorage.clear();
    opusSupported = true;
    vi.clearAllMocks();
    useUserStore.setState({ user: { uid: 42, token: 'tok' } });
    store().destroy();
    useTranscribingStore.setState({
      transcribingType: 1,
      high_accuracy: 0,
      speaker_diarization: 0,
      dual_language_recognition: undefined,
    });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'info').mockImplementation(() => {});
  });
  afterEach(() => {
    store().destroy();
    vi.useRealTimers();
    globalThis.WebSocket = realWs;
  });

  it('connects, raises the guard and sends the start message on open with every field in order', async () => {
    store().connectWs({ taskId: 'aitranslateweb@abc' });
    const ws = FakeWebSocket.last();
    expect(store().recordingStatus).toBe(RecordingStatus.RECORDING);
    expect(store().page_operate_id).toMatch(/^trans_[0-9a-f-]{36}$/);
    expect(useRouteGuard.getState().needGuard).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(ws.sent).toHaveLength(0);
    ws.open();
    const [start] = ws.frames as { header: object; payload: Record<string, unknown> }[];
    expect(start.header).toEqual({
      task_id: 'aitranslateweb@abc',
      namespace: 'SpeechTranscriber',
      name: 'StartTranscription',
    });
    expect(Object.keys(start.payload)).toEqual([
      'app_key',
      'app_name',
      'from',
      'to',
      'format',
      'timestamp',
      'translate_result',
      'page_operate_id',
      'uid',
      'token',
      'scene',
      'install_id',
      'nonce',
      'sig',
      'speaker_diarization',
    ]);
    expect(start.payload).toMatchObject({
      app_key: 'app-key',
      uid: '42',
      token: 'tok',
      format: 'opus',
      scene: 4,
      sig: 'sig',
      nonce: 'n0n3',
    });
    expect(start.payload.install_id).toBe(localStorage.getItem('install_id'));
  });

  it.each([
    [{ high_accuracy: 1 as const }, true, 'pcm'],
    [{ high_accuracy: 0 as const }, false, 'pcm'],
    [{ dual_language_recognition: 0 as const }, true, 'opus'],
  ])(
    'start message for settings %j (opus supported: %s) declares %s',
    async (settings, supported, format) => {
      opusSupported = supported;
      useTranscribingStore.setState(settings);
      const ws = await liveSession();
      const payload = ws.frames[0].payload as Record<string, unknown>;
      expect(payload.format).toBe(format);
      expect('dual_language_recognition' in payload).toBe('dual_language_recognition' in settings);
    },
  );

  it('dispatches server messages into the transcript', async () => {
    const ws = await liveSession();
    expect(store().isTranscriptionStarted).toBe(true);
    ws.receive({
      header: { name: 'SentenceBegin', task_id: 'aitranslateweb@abc' },
      payload: { sentence_id: 1, result: 'Hello', translate: 1 },
    });
    ws.receive({
      header: { name: 'SentenceEnd', task_id: 'aitranslateweb@abc' },
      payload: { sentence_id: 1, result: 'Hello.', translate: 1, translate_result: '你好。' },
    });
    ws.receive({ header: { name: 'SilenceStopTranscription' }, payload: {} });
    expect(store().shouldStartNewLine).toBe(true);
    ws.receive({
      header: { name: 'SentenceBegin', task_id: 'aitranslateweb@abc' },
      payload: { sentence_id: 2, result: 'Next' },
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    ws.receive('garbage');
    expect(store().paragraphs).toHaveLength(2);
    expect(store().paragraphs[0].translateSentences[0].text).toBe('你好。');
    expect(store().fullText).toBe('Hello.Next');
  });

  it('keepalive restarts from zero on TranscriptionStarted', async () => {
    const ws = await liveSession();
    vi.advanceTimersByTime(10000);
    ws.receive({ header: { name: 'TranscriptionStarted' } });
    vi.advanceTimersByTime(10000);
    expect(names(ws).filter((n) => n === 'ping')).toHaveLength(0);
    vi.advanceTimersByTime(5000);
    expect(names(ws).filter((n) => n === 'ping')).toHaveLength(1);
  });

  it('restarts the task: pause, Stop after 1 s, new task id on completion, then resume', async () => {
    const ws = await liveSession();
    store().changeLanguage({ to: 'fr' });
    expect(recorder.pause).toHaveBeenCalled();
    expect(store().isTranscriptionStarted).toBe(false);
    vi.advanceTimersByTime(999);
    expect(names(ws)).toEqual(['StartTranscription']);
    vi.advanceTimersByTime(1);
    expect(names(ws)).toEqual(['StartTranscription', 'StopTranscription']);
    ws.receive({ header: { name: 'TranscriptionCompleted' } });
    await vi.advanceTimersByTimeAsync(0);
    const restart = ws.frames[2] as {
      header: { task_id: string; namespace?: string };
      payload: { to: string };
    };
    expect(restart.header.task_id).toMatch(/^[0-9a-f-]{36}$/);
    expect(restart.header.namespace).toBeUndefined();
    expect(restart.payload.to).toBe('fr');
    expect(recorder.resume).toHaveBeenCalledTimes(1);
    expect(recorder.updateHighAccuracyMode).not.toHaveBeenCalled();
  });

  it('serialises overlapping restarts into one stop and one new task with the latest settings', async () => {
    const ws = await liveSession();
    store().changeLanguage({ to: 'fr' });
    vi.advanceTimersByTime(500);
    store().switchRecordMode({ high_accuracy: 1 });
    store().changeLanguage({ from: 'en' });
    vi.advanceTimersByTime(2000);
    expect(names(ws).filter((n) => n === 'StopTranscription')).toHaveLength(1);
    ws.receive({ header: { name: 'TranscriptionCompleted' } });
    await vi.advanceTimersByTimeAsync(0);
    const starts = ws.frames.filter((f) => (f.header as { name: string }).name === 'StartTranscription');
    expect(starts).toHaveLength(2);
    expect(starts[1].payload).toMatchObject({ from: 'en', to: 'fr', format: 'pcm' });
    expect(recorder.updateHighAccuracyMode).toHaveBeenCalledWith(false);
  });

  it('keeps the recorder paused when the change was made while paused', async () => {
    const ws = await liveSession();
    store().setTranscribeState({ recordingStatus: RecordingStatus.PAUSED });
    store().switchRecordMode({ speaker_diarization: 1 });
    vi.advanceTimersByTime(1000);
    ws.receive({ header: { name: 'TranscriptionCompleted' } });
    await vi.advanceTimersByTimeAsync(0);
    expect(names(ws).at(-1)).toBe('StartTranscription');
    expect(recorder.resume).not.toHaveBeenCalled();
    expect(store().recordingStatus).toBe(RecordingStatus.PAUSED);
  });

  it('a restart without completion goes on after the time-out', async () => {
    const ws = await liveSession();
    store().changeLanguage({ to: 'de' });
    vi.advanceTimersByTime(1000 + COMPLETION_TIMEOUT_MS);
    await vi.advanceTimersByTimeAsync(0);
    expect(names(ws)).toEqual(['StartTranscription', 'StopTranscription', 'StartTranscription']);
  });

  it('ends: Stop, mic released, guard lowered, completion before reset, follow-up after', async () => {
    const ws = await liveSession();
    ws.receive({
      header: { name: 'SentenceEnd', task_id: 'aitranslateweb@abc' },
      payload: { sentence_id: 1, result: 'Hi' },
    });
    store().setTranscribeState({ to: 'fr', recordingStatus: RecordingStatus.STOPPING });
    const order: string[] = [];
    const seenKey: string[] = [];
    void store().stopTranscription(
      () => {
        order.push(`complete:${store().recordingStatus}`);
        seenKey.push(store().page_operate_id);
      },
      () => order.push(`follow:${store().recordingStatus}`),
    );
    expect(names(ws).at(-1)).toBe('StopTranscription');
    expect(ws.frames.at(-1)?.payload).toEqual({});
    expect(destroyInstance).toHaveBeenCalled();
    expect(useRouteGuard.getState().needGuard).toBe(false);
    expect(order).toEqual([]);
    ws.receive({ header: { name: 'TranscriptionCompleted' } });
    await vi.advanceTimersByTimeAsync(0);
    expect(order).toEqual(['complete:stopping', 'follow:']);
    expect(seenKey[0]).toMatch(/^trans_/);
    expect(store()).toMatchObject({
      from: 'zh',
      to: 'fr',
      paragraphs: [],
      socket: null,
      recordingStatus: '',
    });
    expect(ws.closedWith).toEqual({ code: 1000, reason: '手动关闭连接' });
  });

  it.each([
    ['time-out', (_ws: FakeWebSocket) => vi.advanceTimersByTime(COMPLETION_TIMEOUT_MS)],
    ['connection loss', (ws: FakeWebSocket) => ws.serverClose(1006, '')],
  ])('never stays in stopping: ends after %s', async (_name, trigger) => {
    const ws = await liveSession();
    store().setTranscribeState({ recordingStatus: RecordingStatus.STOPPING });
    const done = vi.fn();
    void store().stopTranscription(done);
    await vi.advanceTimersByTimeAsync(0);
    expect(done).not.toHaveBeenCalled();
    trigger(ws);
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toHaveBeenCalledTimes(1);
    expect(store().recordingStatus).toBe(RecordingStatus.INITIAL);
  });

  it('an end during a pending restart cancels the restart', async () => {
    const ws = await liveSession();
    store().changeLanguage({ to: 'de' });
    store().setTranscribeState({ recordingStatus: RecordingStatus.STOPPING });
    const done = vi.fn();
    void store().stopTranscription(done);
    vi.advanceTimersByTime(2000);
    ws.receive({ header: { name: 'TranscriptionCompleted' } });
    await vi.advanceTimersByTimeAsync(0);
    expect(names(ws)).toEqual(['StartTranscription', 'StopTranscription']);
    expect(done).toHaveBeenCalledTimes(1);
    expect(store().socket).toBeNull();
  });

  it('a connection lost while recording ends the session', async () => {
    const ws = await liveSession();
    ws.serverClose(1006, '');
    await vi.advanceTimersByTimeAsync(0);
    expect(destroyInstance).toHaveBeenCalled();
    expect(store().recordingStatus).toBe(RecordingStatus.INITIAL);
  });

  it('sign-out during a session closes the connection and releases the microphone', async () => {
    const ws = await liveSession();
    useTranscribingStore.setState({ dual_language_recognition: 1, high_accuracy: 1 });
    useUserStore.getState().logout();
    expect(ws.closedWith?.code).toBe(1000);
    expect(destroyInstance).toHaveBeenCalled();
    expect(store()).toMatchObject({
      recordingStatus: '',
      socket: null,
      high_accuracy: 0,
      dual_language_recognition: 1,
    });
    vi.advanceTimersByTime(60000);
    expect(names(ws).filter((n) => n === 'ping')).toHaveLength(0);
  });

  it('persists the four settings under transcribing-setting', () => {
    store().switchRecordMode({ high_accuracy: 1, speaker_diarization: 1 });
    store().changeLanguage({ to: 'fr' });
    expect(JSON.parse(localStorage.getItem(SETTINGS_STORAGE_KEY) ?? '{}')).toEqual({
      state: { speaker_diarization: 1, high_accuracy: 1, transcribingType: 1 },
      version: 0,
    });
  });

  it('submits live highlights once per sentence with both sides', async () => {
    const ws = await liveSession();
    const task = 'aitranslateweb@abc';
    ws.receive({
      header: { name: 'SentenceEnd', task_id: task },
      payload: { sentence_id: 1, result: 'Hello world', translate: 1, translate_result: 'Bonjour monde' },
    });
    await store().highlight(
      [{ sentenceId: '1', sentenceStartOffset: 0, sentenceEndOffset: 5, taskId: task }],
      0,
    );
    await store().highlight(
      [{ sentenceId: '1', sentenceStartOffset: 6, sentenceEndOffset: 11, taskId: task }],
      0,
    );
    await store().highlight(
      [{ sentenceId: '-1', sentenceStartOffset: 0, sentenceEndOffset: 7, taskId: task }],
      0,
    );
    await store().submitHighlights();
    expect(api.highlightTranscribeText).toHaveBeenCalledWith([
      {
        sentence_id: 1,
        task_id: task,
        parent_id: store().page_operate_id,
        text_highlight: '0,5,6,11',
        result_highlight: '0,7',
      },
    ]);
    await store().unHighlight(
      [{ sentenceId: '1', sentenceStartOffset: 2, sentenceEndOffset: 8, taskId: task }],
      0,
    );
    expect(store().paragraphs[0].originSentences[0].highlight).toEqual([
      [0, 2],
      [8, 11],
    ]);
  });
});
