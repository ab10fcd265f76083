import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeWebSocket } from '../../test/fakeWebSocket';

vi.mock('@/foundation/credentials', () => ({
  generateNonce: () => 'n0n3',
  generateSignature: async () => 'sig',
  secureConfig: { getAppKey: async () => 'app-key', getAppSecret: async () => 'secret' },
}));
vi.mock('@/foundation/analytics', () => ({ firebaseAnalytics: { track: vi.fn() }, EventName: {} }));
vi.mock('@/foundation/api', () => ({
  highlightTranscribeText: vi.fn(async () => ({ fail: [] })),
  summaryTask: vi.fn(),
  summaryResult: vi.fn(),
  getRecordList: vi.fn(),
}));
const toasts: string[] = [];
vi.mock('sonner', () => {
  const push = (kind: string) => (text: string) => toasts.push(`${kind}:${text}`);
  return {
    toast: { success: push('success'), error: push('error'), warning: push('warning'), info: push('info') },
  };
});
// The recorder as the session sees it; `flush` may hand over last chunks before it resolves.
let flushChunks: string[] = [];
const recorder = {
  /** null until the recorder decided (the session then follows the settings). */
  format: null as 'opus' | 'pcm' | null,
  pause: vi.fn(),
  resume: vi.fn(),
  updateHighAccuracyMode: vi.fn((opus: boolean) => {
    recorder.format = opus ? 'opus' : 'pcm';
  }),
  flush: vi.fn(async () => {
    for (const c of flushChunks) useTranscribingStore.getState().pushAudio(c);
  }),
  isRecording: true,
  start: vi.fn(async () => {}),
  replaceStream: vi.fn(),
};
let chunkNo = 0;
/** One chunk from the recorder, named after the format it is really in. */
const capture = () => {
  const format = recorder.format ?? 'opus';
  useTranscribingStore.getState().pushAudio(`${format}-${++chunkNo}`, format);
};
const destroyInstance = vi.fn();
let opusSupported = true;
vi.mock('../audioRecorder', () => ({
  AudioRecorder: { destroyInstance: () => destroyInstance() },
  detectAudioEncoderSupport: async () => opusSupported,
  knownEncoderSupport: () => opusSupported,
}));

const api = await import('@/foundation/api');
const { t } = await import('@/i18n');
const { useUserStore } = await import('@/foundation/user/store');
const { useRouteGuard } = await import('@/foundation/stores/routeGuard');
const {
  useTranscribingStore,
  RecordingStatus,
  COMPLETION_TIMEOUT_MS,
  SETTINGS_STORAGE_KEY,
  RECONNECT_WINDOW_MS,
  BACKLOG_LIMIT_CHUNKS,
  setSessionEndHandler,
} = await import('.');
const {
  START_TIMEOUT_MS,
  STOP_SETTLE_TIMEOUT_MS,
  FLUSH_TIMEOUT_MS,
  PROBE_INTERVAL_MS,
  DEAD_AFTER_MS,
  forgetServiceKeepalives,
} = await import('./session');
const sessionActions = await import('../sessionActions');
const { togglePause, endRecord, microphoneLost } = sessionActions;
type Outcome = import('.').EndOutcome;

const store = () => useTranscribingStore.getState();
const frameName = (f: FakeWebSocket['frames'][number]) =>
  (f.header as { name?: string } | undefined)?.name ?? (f as { type?: string }).type;
/** The frames sent, keepalives left out (their timing is checked on its own). */
const sent = (ws: FakeWebSocket) => ws.frames.filter((f) => frameName(f) !== 'ping');
const names = (ws: FakeWebSocket) => sent(ws).map(frameName);
const pings = (ws: FakeWebSocket) => ws.frames.filter((f) => frameName(f) === 'ping').length;
const audioOf = (ws: FakeWebSocket) =>
  ws.frames
    .filter((f) => (f.header as { name: string }).name === 'TranscriptionAudioPush')
    .map((f) => (f.payload as { audio: string }).audio);
const TASK = 'aitranslateweb@abc';
const sentenceEnd = (id: number, task = TASK) => ({
  header: { name: 'SentenceEnd', task_id: task, status: 20000000 },
  payload: { sentence_id: id, result: `Sentence ${id}.` },
});
const failed = (status: number) => ({
  header: { name: 'TaskFailed', status, status_text: 'x' },
  payload: {},
});

/** A session whose first task runs; the service answers the keepalives sent so far, as the stand-in does. */
async function liveSession({ answersKeepalives = true } = {}) {
  store().connectWs({ taskId: TASK });
  const ws = FakeWebSocket.last();
  store().setTranscribeState({ recorder: recorder as never });
  await vi.advanceTimersByTimeAsync(0);
  ws.open();
  ws.receive({ header: { name: 'TranscriptionStarted' } });
  if (answersKeepalives) {
    // Only keepalives are answered, one Pong each.
    for (let i = 0; i < pings(ws); i++) ws.receive({ header: { name: 'Pong' }, payload: {} });
    (ws as unknown as { answered: number }).answered = pings(ws);
  }
  return ws;
}

/** Ends the session as the stop button does and collects what the user is told. */
function stopLikeUser(outcomes: Outcome[]) {
  store().setTranscribeState({ recordingStatus: RecordingStatus.STOPPING });
  return store().stopTranscription((o) => {
    outcomes.push(o);
  });
}

describe('live session store', () => {
  const realWs = globalThis.WebSocket;
  const unrequested: Outcome[] = [];
  beforeEach(() => {
    FakeWebSocket.install();
    vi.useFakeTimers();
    localStorage.clear();
    opusSupported = true;
    flushChunks = [];
    recorder.format = null;
    chunkNo = 0;
    toasts.length = 0;
    unrequested.length = 0;
    vi.clearAllMocks();
    useUserStore.setState({ user: { uid: 42, token: 'tok' } });
    store().destroy();
    forgetServiceKeepalives();
    setSessionEndHandler((o) => {
      unrequested.push(o);
    });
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
    store().connectWs({ taskId: TASK });
    const ws = FakeWebSocket.last();
    expect(store().recordingStatus).toBe(RecordingStatus.RECORDING);
    expect(store().page_operate_id).toMatch(/^trans_[0-9a-f-]{36}$/);
    expect(useRouteGuard.getState().needGuard).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(ws.sent).toHaveLength(0);
    ws.open();
    const [start] = ws.frames as { header: object; payload: Record<string, unknown> }[];
    expect(start.header).toEqual({
      task_id: TASK,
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
      header: { name: 'SentenceBegin', task_id: TASK },
      payload: { sentence_id: 1, result: 'Hello', translate: 1 },
    });
    ws.receive({
      header: { name: 'SentenceEnd', task_id: TASK },
      payload: { sentence_id: 1, result: 'Hello.', translate: 1, translate_result: '你好。' },
    });
    ws.receive({ header: { name: 'SilenceStopTranscription' }, payload: {} });
    expect(store().shouldStartNewLine).toBe(true);
    ws.receive({
      header: { name: 'SentenceBegin', task_id: TASK },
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
    ws.receive({ header: { name: 'Pong' }, payload: {} });
    const atStart = pings(ws);
    vi.advanceTimersByTime(10000);
    expect(pings(ws)).toBe(atStart);
    vi.advanceTimersByTime(5000);
    expect(pings(ws)).toBe(atStart + 1);
  });

  it('restarts the task: Stop after 1 s, new task id on completion; speech during the restart goes to the new task', async () => {
    const ws = await liveSession();
    capture();
    store().changeLanguage({ to: 'fr' });
    expect(store().isTranscriptionStarted).toBe(false);
    capture(); // mid-sentence, right after the change
    vi.advanceTimersByTime(999);
    expect(names(ws)).toEqual(['StartTranscription', 'TranscriptionAudioPush']);
    vi.advanceTimersByTime(1);
    capture();
    expect(names(ws).at(-1)).toBe('StopTranscription');
    ws.receive({ header: { name: 'TranscriptionCompleted' } });
    await vi.advanceTimersByTimeAsync(0);
    capture();
    const restart = sent(ws)[3] as {
      header: { task_id: string; namespace?: string; name: string };
      payload: { to: string };
    };
    expect(restart.header.name).toBe('StartTranscription');
    expect(restart.header.task_id).toMatch(/^[0-9a-f-]{36}$/);
    expect(restart.header.namespace).toBeUndefined();
    expect(restart.payload.to).toBe('fr');
    ws.receive({ header: { name: 'TranscriptionStarted' } });
    capture();
    // Nothing was paused and nothing was lost: the words of the restart reach the new task in order.
    expect(recorder.pause).not.toHaveBeenCalled();
    expect(audioOf(ws)).toEqual(['opus-1', 'opus-2', 'opus-3', 'opus-4', 'opus-5']);
    expect(
      sent(ws)
        .slice(4)
        .map((f) => (f.header as { task_id: string }).task_id),
    ).toEqual(Array(4).fill(restart.header.task_id));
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
    expect(recorder.pause).not.toHaveBeenCalled();
    expect(store().recordingStatus).toBe(RecordingStatus.PAUSED);
  });

  it('ends in order: last audio, Stop, mic released; "saved" only after the confirmed end; highlights after it', async () => {
    const ws = await liveSession();
    ws.receive(sentenceEnd(1));
    await store().highlight(
      [{ sentenceId: '1', sentenceStartOffset: 0, sentenceEndOffset: 4, taskId: TASK }],
      0,
    );
    flushChunks = ['tail-1', 'tail-2'];
    store().setTranscribeState({ to: 'fr' });
    const outcomes: Outcome[] = [];
    const order: string[] = [];
    store().setTranscribeState({ recordingStatus: RecordingStatus.STOPPING });
    void store().stopTranscription(
      (o) => {
        outcomes.push(o);
        order.push(`complete:${store().recordingStatus}`);
      },
      () => order.push(`follow:${store().recordingStatus}`),
    );
    await vi.advanceTimersByTimeAsync(0);
    // The worklet's partial frame and the encoder's last packets precede the stop.
    expect(names(ws).slice(-3)).toEqual([
      'TranscriptionAudioPush',
      'TranscriptionAudioPush',
      'StopTranscription',
    ]);
    expect(audioOf(ws)).toEqual(['tail-1', 'tail-2']);
    expect(destroyInstance).toHaveBeenCalled();
    expect(useRouteGuard.getState().needGuard).toBe(false);
    // The last sentence is stored only when the task ends: its highlights wait for the end.
    expect(api.highlightTranscribeText).not.toHaveBeenCalled();
    expect(outcomes).toEqual([]);
    ws.receive({ header: { name: 'TranscriptionCompleted' } });
    await vi.advanceTimersByTimeAsync(0);
    expect(api.highlightTranscribeText).toHaveBeenCalledTimes(1);
    expect(order).toEqual(['complete:stopping', 'follow:']);
    expect(outcomes[0]).toMatchObject({ kind: 'saved', to: 'fr', storageFailures: 0 });
    expect(outcomes[0].recordId).toMatch(/^trans_/);
    expect(store()).toMatchObject({
      from: 'zh',
      to: 'fr',
      paragraphs: [],
      socket: null,
      recordingStatus: '',
    });
    expect(ws.closedWith).toEqual({ code: 1000, reason: '手动关闭连接' });
  });

  // Each case: what the service does after "StopTranscription", and what the user is told.
  it.each([
    [
      'refuses the stop',
      (ws: FakeWebSocket) => ws.receive(failed(40000005)),
      'partial',
      'record.end_not_confirmed',
    ],
    [
      'never answers',
      () => vi.advanceTimersByTime(COMPLETION_TIMEOUT_MS),
      'partial',
      'record.end_not_confirmed',
    ],
    [
      'drops the connection',
      (ws: FakeWebSocket) => ws.serverClose(1006),
      'partial',
      'record.connection_lost',
    ],
  ])('an end the service %s is never reported as saved', async (_n, act, kind, reason) => {
    const ws = await liveSession();
    ws.receive(sentenceEnd(1));
    const outcomes: Outcome[] = [];
    void stopLikeUser(outcomes);
    await vi.advanceTimersByTimeAsync(0);
    act(ws);
    await vi.advanceTimersByTimeAsync(0);
    expect(outcomes).toEqual([expect.objectContaining({ kind, reason })]);
    expect(store().recordingStatus).toBe(RecordingStatus.INITIAL);
  });

  it('an end with nothing recognised is "empty", not "saved"', async () => {
    const ws = await liveSession();
    const outcomes: Outcome[] = [];
    void stopLikeUser(outcomes);
    await vi.advanceTimersByTimeAsync(0);
    ws.receive({ header: { name: 'TranscriptionCompleted' } });
    await vi.advanceTimersByTimeAsync(0);
    expect(outcomes[0].kind).toBe('empty');
  });

  // A session that never got a task: nothing is stored, the microphone is released, nothing is stuck.
  it.each([
    ['the connection never opens', (ws: FakeWebSocket) => ws.serverClose(1006), 'record.service_unreachable'],
    [
      'the server refuses the sign-in (1008)',
      (ws: FakeWebSocket) => ws.serverClose(1008),
      'record.service_refused',
    ],
    [
      'the start is turned down',
      (ws: FakeWebSocket) => {
        ws.open();
        ws.receive(failed(40000003));
      },
      'record.service_error',
    ],
    [
      'the signature is refused',
      (ws: FakeWebSocket) => {
        ws.open();
        ws.receive(failed(40100002));
        ws.serverClose(1008);
      },
      'record.service_refused',
    ],
  ])('when %s the session ends as failed without a save claim', async (_n, act, reason) => {
    store().connectWs({ taskId: TASK });
    store().setTranscribeState({ recorder: recorder as never });
    const ws = FakeWebSocket.last();
    await vi.advanceTimersByTimeAsync(0);
    act(ws);
    await vi.advanceTimersByTimeAsync(0);
    expect(unrequested).toEqual([expect.objectContaining({ kind: 'failed', reason })]);
    expect(destroyInstance).toHaveBeenCalled();
    expect(store()).toMatchObject({ recordingStatus: '', socket: null });
    expect(names(ws)).not.toContain('StopTranscription');
    expect(FakeWebSocket.instances).toHaveLength(1);
  });

  it('a sentence the service could not store is shown and the end says so', async () => {
    const ws = await liveSession();
    ws.receive(sentenceEnd(1));
    ws.receive(sentenceEnd(2));
    ws.receive(failed(50000001));
    expect(toasts).toEqual([`error:${t('record.sentence_not_stored')}`]);
    const outcomes: Outcome[] = [];
    void stopLikeUser(outcomes);
    await vi.advanceTimersByTimeAsync(0);
    ws.receive({ header: { name: 'TranscriptionCompleted' } });
    await vi.advanceTimersByTimeAsync(0);
    expect(outcomes[0]).toMatchObject({ kind: 'saved', storageFailures: 1 });
  });

  it('Pause does nothing while stopping, and a second stop sends nothing more', async () => {
    const ws = await liveSession();
    ws.receive(sentenceEnd(1));
    const navigate = vi.fn();
    endRecord(navigate);
    togglePause(true);
    expect(store().recordingStatus).toBe(RecordingStatus.STOPPING);
    endRecord(navigate);
    await vi.advanceTimersByTimeAsync(0);
    ws.receive({ header: { name: 'TranscriptionCompleted' } });
    await vi.advanceTimersByTimeAsync(0);
    expect(names(ws).filter((n) => n === 'StopTranscription')).toHaveLength(1);
    expect(navigate).toHaveBeenCalledTimes(1);
    expect(toasts.filter((t) => t.startsWith('success'))).toEqual([
      `success:${t('record.saved_successfully')}`,
    ]);
  });

  it('a new session closes the previous socket, and the old end acts on its own record only', async () => {
    const first = await liveSession();
    first.receive(sentenceEnd(1));
    const firstRecord = store().page_operate_id;
    const outcomes: Outcome[] = [];
    void stopLikeUser(outcomes);
    await vi.advanceTimersByTimeAsync(0);
    store().connectWs({ taskId: 'aitranslateweb@new' });
    expect(first.closedWith?.code).toBe(1000);
    const second = store().page_operate_id;
    first.receive({ header: { name: 'TranscriptionCompleted' } });
    await vi.advanceTimersByTimeAsync(COMPLETION_TIMEOUT_MS);
    expect(outcomes).toEqual([]);
    expect(store()).toMatchObject({ page_operate_id: second, recordingStatus: RecordingStatus.RECORDING });
    expect(second).not.toBe(firstRecord);
  });

  it('a stop right after a restart completed sends no new task and ends at once', async () => {
    const ws = await liveSession();
    ws.receive(sentenceEnd(1));
    store().changeLanguage({ to: 'de' });
    vi.advanceTimersByTime(1000);
    ws.receive({ header: { name: 'TranscriptionCompleted' } });
    const outcomes: Outcome[] = [];
    void stopLikeUser(outcomes);
    await vi.advanceTimersByTimeAsync(0);
    expect(names(ws)).toEqual(['StartTranscription', 'StopTranscription']);
    expect(outcomes[0]).toMatchObject({ kind: 'saved' });
  });

  it('an end during a pending restart cancels the restart', async () => {
    const ws = await liveSession();
    store().changeLanguage({ to: 'de' });
    const outcomes: Outcome[] = [];
    void stopLikeUser(outcomes);
    await vi.advanceTimersByTimeAsync(2000);
    ws.receive({ header: { name: 'TranscriptionCompleted' } });
    await vi.advanceTimersByTimeAsync(0);
    expect(names(ws)).toEqual(['StartTranscription', 'StopTranscription']);
    expect(outcomes).toHaveLength(1);
    expect(store().socket).toBeNull();
  });

  it.each([
    ['never completes', (ws: FakeWebSocket) => vi.advanceTimersByTime(COMPLETION_TIMEOUT_MS) && ws],
    [
      'answers "task running"',
      async (ws: FakeWebSocket) => {
        ws.receive({ header: { name: 'TranscriptionCompleted' } });
        await vi.advanceTimersByTimeAsync(0);
        ws.receive(failed(40000006));
      },
    ],
  ])('a restart whose old task %s continues the record on a new connection', async (_n, act) => {
    const ws = await liveSession();
    const record = store().page_operate_id;
    store().changeLanguage({ to: 'de' });
    vi.advanceTimersByTime(1000);
    await act(ws);
    await vi.advanceTimersByTimeAsync(1000);
    expect(ws.closedWith?.code).toBe(1000);
    const next = FakeWebSocket.last();
    expect(next).not.toBe(ws);
    next.open();
    await vi.advanceTimersByTimeAsync(0);
    expect(next.frames[0].payload).toMatchObject({ page_operate_id: record, to: 'de' });
  });

  it('sign-out while stopping reports nothing and navigates nowhere', async () => {
    const ws = await liveSession();
    ws.receive(sentenceEnd(1));
    const outcomes: Outcome[] = [];
    void stopLikeUser(outcomes);
    await vi.advanceTimersByTimeAsync(0);
    useUserStore.getState().logout();
    ws.receive({ header: { name: 'TranscriptionCompleted' } });
    await vi.advanceTimersByTimeAsync(COMPLETION_TIMEOUT_MS * 2);
    expect(outcomes).toEqual([]);
    expect(unrequested).toEqual([]);
    expect(store().page_operate_id).toBe('');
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
    const atSignOut = pings(ws);
    vi.advanceTimersByTime(60000);
    expect(pings(ws)).toBe(atSignOut);
  });

  describe('a dropped connection', () => {
    // The message after reconnecting is true: audio the dead connection took but the service never
    // confirmed (a keepalive answered after it) may be missing.
    it.each([
      [true, `success:${t('record.reconnected')}`],
      [false, `warning:${t('record.reconnected_with_gap', { count: 1 })}`],
    ])(
      'keeps recording, reconnects and continues the record, sending the buffered audio first (audio confirmed before the drop: %s)',
      async (confirmedBeforeDrop, message) => {
        const ws = await liveSession();
        ws.receive(sentenceEnd(1));
        const record = store().page_operate_id;
        store().pushAudio('before');
        if (confirmedBeforeDrop) {
          store().socket?.ping();
          ws.receive({ header: { name: 'Pong' }, payload: {} });
        }
        ws.serverClose(1006);
        expect(store()).toMatchObject({
          connection: 'reconnecting',
          recordingStatus: RecordingStatus.RECORDING,
        });
        store().pushAudio('during-1');
        // The first attempt fails too.
        await vi.advanceTimersByTimeAsync(500);
        FakeWebSocket.last().serverClose(1006);
        store().pushAudio('during-2');
        await vi.advanceTimersByTimeAsync(1000);
        const next = FakeWebSocket.last();
        expect(FakeWebSocket.instances).toHaveLength(3);
        next.open();
        await vi.advanceTimersByTimeAsync(0);
        expect(next.frames[0].payload).toMatchObject({ page_operate_id: record });
        next.receive({ header: { name: 'TranscriptionStarted' } });
        store().pushAudio('after');
        expect(audioOf(ws)).toEqual(['before']);
        expect(audioOf(next)).toEqual(['during-1', 'during-2', 'after']);
        expect(store().connection).toBe('open');
        expect(toasts).toContain(message);
        next.receive(sentenceEnd(1, 'task-2'));
        const outcomes: Outcome[] = [];
        void stopLikeUser(outcomes);
        await vi.advanceTimersByTimeAsync(0);
        next.receive({ header: { name: 'TranscriptionCompleted' } });
        await vi.advanceTimersByTimeAsync(0);
        expect(outcomes[0]).toMatchObject({
          kind: 'saved',
          recordId: record,
          droppedChunks: 0,
          missingSeconds: confirmedBeforeDrop ? 0 : 1,
        });
      },
    );

    it('gives up after the reconnection window with a truthful message and no stuck state', async () => {
      const ws = await liveSession();
      ws.receive(sentenceEnd(1));
      ws.serverClose(1006);
      for (let t = 0; t < RECONNECT_WINDOW_MS + 5000; t += 250) {
        await vi.advanceTimersByTimeAsync(250);
        const last = FakeWebSocket.last();
        if (last.readyState === FakeWebSocket.CONNECTING) last.serverClose(1006);
      }
      expect(unrequested).toEqual([
        expect.objectContaining({ kind: 'partial', reason: 'record.reconnect_gave_up' }),
      ]);
      expect(store()).toMatchObject({ recordingStatus: '', connection: 'open', socket: null });
      expect(destroyInstance).toHaveBeenCalled();
      const attempts = FakeWebSocket.instances.length;
      await vi.advanceTimersByTimeAsync(30000);
      expect(FakeWebSocket.instances).toHaveLength(attempts);
    });

    it('a stop during the outage still delivers the buffered audio before ending', async () => {
      const ws = await liveSession();
      ws.receive(sentenceEnd(1));
      ws.serverClose(1006);
      store().pushAudio('during');
      const outcomes: Outcome[] = [];
      void stopLikeUser(outcomes);
      await vi.advanceTimersByTimeAsync(500);
      const next = FakeWebSocket.last();
      next.open();
      await vi.advanceTimersByTimeAsync(0);
      next.receive({ header: { name: 'TranscriptionStarted' } });
      await vi.advanceTimersByTimeAsync(0);
      expect(names(next).slice(1)).toEqual(['TranscriptionAudioPush', 'StopTranscription']);
      next.receive({ header: { name: 'TranscriptionCompleted' } });
      await vi.advanceTimersByTimeAsync(0);
      expect(outcomes[0].kind).toBe('saved');
    });

    it('buffers a bounded amount of audio and counts what it had to drop', async () => {
      const ws = await liveSession();
      ws.receive(sentenceEnd(1));
      ws.serverClose(1006);
      for (let i = 0; i < BACKLOG_LIMIT_CHUNKS + 7; i++) store().pushAudio(`c${i}`);
      await vi.advanceTimersByTimeAsync(500);
      const next = FakeWebSocket.last();
      next.open();
      await vi.advanceTimersByTimeAsync(0);
      next.receive({ header: { name: 'TranscriptionStarted' } });
      expect(audioOf(next)).toHaveLength(BACKLOG_LIMIT_CHUNKS);
      expect(audioOf(next)[0]).toBe('c0');
      const outcomes: Outcome[] = [];
      void stopLikeUser(outcomes);
      await vi.advanceTimersByTimeAsync(0);
      next.receive({ header: { name: 'TranscriptionCompleted' } });
      await vi.advanceTimersByTimeAsync(0);
      expect(outcomes[0]).toMatchObject({ droppedChunks: 7, missingSeconds: 1 });
    });
  });

  describe('no wait is without bound', () => {
    const STOP_BOUND_MS = FLUSH_TIMEOUT_MS + STOP_SETTLE_TIMEOUT_MS + COMPLETION_TIMEOUT_MS;
    const connectOnly = async () => {
      store().connectWs({ taskId: TASK });
      store().setTranscribeState({ recorder: recorder as never });
      await vi.advanceTimersByTimeAsync(0);
    };
    const cases: [string, () => Promise<void>][] = [
      ['the connection never opens', connectOnly],
      [
        'the connection opens but the task is never started',
        async () => {
          await connectOnly();
          FakeWebSocket.last().open();
        },
      ],
      [
        'a restarted task is never started',
        async () => {
          const ws = await liveSession();
          ws.receive(sentenceEnd(1));
          store().changeLanguage({ to: 'de' });
          vi.advanceTimersByTime(1000);
          ws.receive({ header: { name: 'TranscriptionCompleted' } });
          await vi.advanceTimersByTimeAsync(0);
        },
      ],
    ];

    it.each(cases)('Stop ends, frees the controls and claims no save when %s', async (_n, setup) => {
      await setup();
      capture();
      const outcomes: Outcome[] = [];
      void stopLikeUser(outcomes);
      await vi.advanceTimersByTimeAsync(STOP_BOUND_MS);
      expect(outcomes).toHaveLength(1);
      expect(outcomes[0].kind).not.toBe('saved');
      expect(outcomes[0].reason).toBeTruthy();
      expect(store()).toMatchObject({ recordingStatus: RecordingStatus.INITIAL, socket: null });
    });

    it.each(cases)(
      'without a Stop the session ends or reconnects instead of waiting when %s',
      async (_n, setup) => {
        await setup();
        const first = FakeWebSocket.last();
        await vi.advanceTimersByTimeAsync(START_TIMEOUT_MS + 1000);
        // The unanswered connection was given up and a new one is being tried.
        expect(first.closedWith?.code).toBe(1000);
        expect(FakeWebSocket.last()).not.toBe(first);
        await vi.advanceTimersByTimeAsync(RECONNECT_WINDOW_MS + 10000);
        expect(unrequested).toHaveLength(1);
        expect(unrequested[0].kind).not.toBe('saved');
        expect(store().recordingStatus).toBe(RecordingStatus.INITIAL);
      },
    );
  });

  describe('the declared format is the format of the bytes that follow', () => {
    /** Chunks whose format (their name's prefix) differs from what their task declared. */
    const mismatches = (ws: FakeWebSocket) => {
      let declared = '';
      const bad: string[] = [];
      for (const f of ws.frames) {
        const name = (f.header as { name?: string }).name;
        if (name === 'StartTranscription') declared = (f.payload as { format: string }).format;
        else if (name === 'TranscriptionAudioPush') {
          const audio = (f.payload as { audio: string }).audio;
          if (!audio.startsWith(`${declared}-`)) bad.push(`${audio} under ${declared}`);
        }
      }
      return bad;
    };
    const started = async (ws: FakeWebSocket) => {
      ws.open();
      await vi.advanceTimersByTimeAsync(0);
      ws.receive({ header: { name: 'TranscriptionStarted' } });
    };

    it.each([
      [
        'a high-accuracy switch whose old task never ends',
        async (ws: FakeWebSocket) => {
          store().switchRecordMode({ high_accuracy: 1 });
          capture();
          vi.advanceTimersByTime(1000 + COMPLETION_TIMEOUT_MS);
          capture();
          await vi.advanceTimersByTimeAsync(1000);
          expect(FakeWebSocket.last()).not.toBe(ws);
          await started(FakeWebSocket.last());
        },
      ],
      [
        'a switch while reconnecting',
        async (ws: FakeWebSocket) => {
          ws.serverClose(1006);
          capture();
          store().switchRecordMode({ high_accuracy: 1 });
          capture();
          await vi.advanceTimersByTimeAsync(500);
          await started(FakeWebSocket.last());
          capture();
          vi.advanceTimersByTime(1000);
          FakeWebSocket.last().receive({ header: { name: 'TranscriptionCompleted' } });
          await vi.advanceTimersByTimeAsync(0);
          FakeWebSocket.last().receive({ header: { name: 'TranscriptionStarted' } });
        },
      ],
      [
        'a switch while the first task is starting',
        async () => {
          store().connectWs({ taskId: 'aitranslateweb@second' });
          store().setTranscribeState({ recorder: recorder as never });
          capture();
          store().switchRecordMode({ high_accuracy: 1 });
          capture();
          await started(FakeWebSocket.last());
          capture();
          vi.advanceTimersByTime(1000);
          FakeWebSocket.last().receive({ header: { name: 'TranscriptionCompleted' } });
          await vi.advanceTimersByTimeAsync(0);
          FakeWebSocket.last().receive({ header: { name: 'TranscriptionStarted' } });
        },
      ],
    ])('after %s', async (_n, act) => {
      recorder.format = 'opus';
      const ws = await liveSession();
      capture();
      await act(ws);
      capture();
      capture();
      const sockets = FakeWebSocket.instances;
      expect(sockets.flatMap(mismatches)).toEqual([]);
      // The switch took effect and nothing captured was lost on the way.
      expect(sockets.flatMap(audioOf).at(-1)).toMatch(/^pcm-/);
      expect(new Set(sockets.flatMap(audioOf)).size).toBeGreaterThanOrEqual(chunkNo - 1);
    });
  });

  describe('a connection that dies without a close', () => {
    /** Runs `ms` of audio; the service answers keepalives (and frames) only while `answering`. */
    async function run(ms: number, answering: boolean) {
      for (let t = 0; t < ms; t += 100) {
        for (let i = 0; i < 5; i++) capture();
        await vi.advanceTimersByTimeAsync(100);
        const ws = FakeWebSocket.last();
        if (!answering || ws.readyState !== FakeWebSocket.OPEN) continue;
        const sentPings = pings(ws);
        const answered = (ws as unknown as { answered?: number }).answered ?? 0;
        for (let i = answered; i < sentPings; i++) ws.receive({ header: { name: 'Pong' }, payload: {} });
        (ws as unknown as { answered: number }).answered = sentPings;
      }
    }

    // 0 ms: frozen before the first periodic keepalive; only the one sent at the start was answered.
    it.each([12000, 0])(
      'is noticed when it stops answering keepalives after %i ms, and the reconnection says how much may be missing',
      async (answeredMs) => {
        recorder.format = 'opus';
        const ws = await liveSession();
        await run(answeredMs, true);
        expect(FakeWebSocket.instances).toHaveLength(1);
        // Frozen: no close, no answer.
        await run(PROBE_INTERVAL_MS + DEAD_AFTER_MS + 2000, false);
        expect(ws.closedWith?.code).toBe(1000);
        expect(store()).toMatchObject({
          connection: 'reconnecting',
          recordingStatus: RecordingStatus.RECORDING,
        });
        const next = FakeWebSocket.last();
        next.open();
        await vi.advanceTimersByTimeAsync(0);
        next.receive({ header: { name: 'TranscriptionStarted' } });
        const gap = toasts.find((x) => x.startsWith('warning:'));
        const seconds = Number(gap?.match(/\d+/)?.[0]);
        expect(seconds).toBeGreaterThanOrEqual(DEAD_AFTER_MS / 1000);
        expect(seconds).toBeLessThanOrEqual((PROBE_INTERVAL_MS + DEAD_AFTER_MS) / 1000 + 3);
        expect(toasts).not.toContain(`success:${t('record.reconnected')}`);
      },
    );

    it('a reconnection that freezes before its own first answer is noticed too', async () => {
      recorder.format = 'opus';
      const ws = await liveSession();
      await run(6000, true);
      await run(PROBE_INTERVAL_MS + DEAD_AFTER_MS + 2000, false);
      expect(ws.closedWith?.code).toBe(1000);
      const next = FakeWebSocket.last();
      next.open();
      await vi.advanceTimersByTimeAsync(0);
      next.receive({ header: { name: 'TranscriptionStarted' } });
      expect(store().connection).toBe('open');
      // The new connection takes audio but never answers a keepalive.
      await run(PROBE_INTERVAL_MS + DEAD_AFTER_MS + 2000, false);
      expect(next.closedWith?.code).toBe(1000);
      expect(store()).toMatchObject({
        connection: 'reconnecting',
        recordingStatus: RecordingStatus.RECORDING,
      });
    });

    it('a service that never answers keepalives is not taken for dead during silence', async () => {
      recorder.format = 'opus';
      await liveSession({ answersKeepalives: false });
      await run(60000, false);
      expect(FakeWebSocket.instances).toHaveLength(1);
      expect(store().connection).toBe('open');
    });
  });

  // The microphone failed to start or ended mid-session (unplugged, permission revoked, sound server restarted).
  it.each([
    ['another microphone is available', true],
    ['no microphone can be opened', false],
  ])('a lost microphone pauses the session and says so; on Resume when %s', async (_n, available) => {
    await liveSession();
    const newStream = { getTracks: () => [] } as unknown as MediaStream;
    const getUserMedia = vi.fn(async () => {
      if (!available) throw new DOMException('none', 'NotFoundError');
      return newStream;
    });
    Object.defineProperty(navigator, 'mediaDevices', { value: { getUserMedia }, configurable: true });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    microphoneLost(new DOMException('ended', 'NotReadableError'));
    expect(store()).toMatchObject({ recordingStatus: RecordingStatus.PAUSED, microphoneLost: true });
    expect(recorder.pause).toHaveBeenCalled();
    expect(toasts).toEqual([`error:${t('record.microphone_lost')}`]);
    togglePause(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(getUserMedia).toHaveBeenCalledTimes(1);
    expect(getUserMedia).toHaveBeenCalledWith({
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
    });
    if (available) {
      expect(recorder.replaceStream).toHaveBeenCalledWith(newStream);
      expect(recorder.resume).toHaveBeenCalled();
      expect(store()).toMatchObject({ recordingStatus: RecordingStatus.RECORDING, microphoneLost: false });
    } else {
      expect(recorder.resume).not.toHaveBeenCalled();
      expect(store()).toMatchObject({ recordingStatus: RecordingStatus.PAUSED, microphoneLost: true });
      expect(toasts.at(-1)).toBe(`error:${t('record.no_microphone_found')}`);
    }
  });

  it('"stop and save" on quit ends a running session as the stop button does, and waits for an end in progress', async () => {
    const { liveSessionWork } = await import('../sessionActions');
    const ws = await liveSession();
    ws.receive(sentenceEnd(1));
    expect(liveSessionWork.active()).toBe(true);
    let done = false;
    void liveSessionWork.finish().then(() => {
      done = true;
    });
    void liveSessionWork.finish(); // a second request joins the running end
    await vi.advanceTimersByTimeAsync(0);
    expect(store().recordingStatus).toBe(RecordingStatus.STOPPING);
    expect(names(ws).filter((n) => n === 'StopTranscription')).toHaveLength(1);
    expect(done).toBe(false);
    ws.receive({ header: { name: 'TranscriptionCompleted' } });
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(true);
    expect(toasts).toContain(`success:${t('record.saved_successfully')}`);
    expect(liveSessionWork.active()).toBe(false);
  });

  // "Saved successfully" only when nothing is known to be missing.
  it.each([
    [0, 0, () => `success:${t('record.saved_successfully')}`],
    [0, 3, () => `warning:${t('record.saved_missing_audio', { count: 3 })}`],
    [
      2,
      1,
      () =>
        `warning:${t('record.saved_with_gaps', { count: 2 })}\n${t('record.saved_missing_audio', { count: 1 })}`,
    ],
  ])(
    'a saved end with %i unstored sentences and %i s possibly missing is told truthfully',
    (failures, seconds, text) => {
      const { reportEnd } = sessionActions;
      reportEnd(
        {
          kind: 'saved',
          recordId: 'trans_x',
          liveId: TASK,
          storageFailures: failures,
          droppedChunks: 0,
          missingSeconds: seconds,
          to: 'en',
          transcribingType: 1,
        },
        null,
      );
      expect(toasts).toEqual([text()]);
    },
  );

  it('persists the settings under transcribing-setting', () => {
    store().switchRecordMode({ high_accuracy: 1, speaker_diarization: 1 });
    store().changeLanguage({ to: 'fr' });
    expect(JSON.parse(localStorage.getItem(SETTINGS_STORAGE_KEY) ?? '{}')).toEqual({
      state: { speaker_diarization: 1, high_accuracy: 1, transcribingType: 1, audio_source: 'microphone' },
      version: 0,
    });
  });

  it('submits live highlights once per sentence with both sides', async () => {
    const ws = await liveSession();
    ws.receive({
      header: { name: 'SentenceEnd', task_id: TASK },
      payload: { sentence_id: 1, result: 'Hello world', translate: 1, translate_result: 'Bonjour monde' },
    });
    const range = (sentenceId: string, start: number, end: number) => [
      { sentenceId, sentenceStartOffset: start, sentenceEndOffset: end, taskId: TASK },
    ];
    await store().highlight(range('1', 0, 5), 0);
    await store().highlight(range('1', 6, 11), 0);
    await store().highlight(range('-1', 0, 7), 0);
    await store().submitHighlights();
    expect(api.highlightTranscribeText).toHaveBeenCalledWith([
      {
        sentence_id: 1,
        task_id: TASK,
        parent_id: store().page_operate_id,
        text_highlight: '0,5,6,11',
        result_highlight: '0,7',
      },
    ]);
    await store().unHighlight(range('1', 2, 8), 0);
    expect(store().paragraphs[0].originSentences[0].highlight).toEqual([
      [0, 2],
      [8, 11],
    ]);
  });
});
