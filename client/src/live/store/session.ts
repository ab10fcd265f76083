// One live session: its connection (re-opened after a drop), its tasks, the audio waiting for a
// task, and its end. Every session owns its socket and record id, and its end acts on that
// record only, whatever the store shows by then.
import { toast } from 'sonner';
import { log } from '@/foundation/log';
import { generateUUID } from '@/foundation/uuid';
import { t } from '@/i18n';
import { type AudioFormat, AudioRecorder, knownEncoderSupport } from '../audioRecorder';
import { Socket, type StreamMessage } from '../socket';
import { RecordingStatus } from '../types';
import { type CompletionReason, waitForCompletion } from './completion';
import { attachStreamDispatcher } from './dispatcher';
import { ERROR_TEXT, POLICY_CLOSE, type ServerError, serverError } from './serverErrors';

export const SPEECH_URL: string = import.meta.env.VITE_SPEECH_URL;
export const RESTART_STOP_DELAY_MS = 1000;
/** How long an end or a restart waits for "TranscriptionCompleted". */
export const COMPLETION_TIMEOUT_MS = 15000;
/** Waits between reconnection attempts; the last one repeats. */
export const RECONNECT_DELAYS_MS = [500, 1000, 2000, 4000];
/** No new attempt starts later than this after the connection dropped. */
export const RECONNECT_WINDOW_MS = 20000;
/** An attempt whose task has not started by then counts as failed. */
export const RECONNECT_ATTEMPT_TIMEOUT_MS = 5000;
/** Audio kept while no task runs: 60 s of 20 ms chunks (about 0.4 MB of Opus, 2.6 MB of PCM). */
export const BACKLOG_LIMIT_CHUNKS = 3000;
/** How long the end waits for the recorder's last frames. */
export const FLUSH_TIMEOUT_MS = 1000;
/** A task that has not started this long after its start (or the connection's opening) counts as lost. */
export const START_TIMEOUT_MS = 10000;
/** How long a stop waits for a task to take the remaining audio before it ends without one. */
export const STOP_SETTLE_TIMEOUT_MS = 15000;
/** While audio flows, a keepalive is sent when none was sent for this long. */
export const PROBE_INTERVAL_MS = 3000;
/** A connection that answers keepalives but leaves one unanswered this long is dead. */
export const DEAD_AFTER_MS = 6000;
const LIVENESS_CHECK_MS = 1000;

/**
 * The speech service has answered a keepalive, so an unanswered one means the connection died.
 * Kept for the page's life rather than per connection: a connection that freezes before its own
 * first answer (a reconnect made while the service was slow) must be noticed too, while a service
 * that never answers keepalives is never taken for dead.
 */
let serviceAnswersPings = false;

/** Forgets what was learnt about the service (a different service, or a fresh test). */
export function forgetServiceKeepalives(): void {
  serviceAnswersPings = false;
}
export const CHUNK_MS = 20;

/** Whole seconds (rounded up) of a number of 20 ms chunks. */
export const chunkSeconds = (chunks: number) => Math.ceil((chunks * CHUNK_MS) / 1000);

export type EndKind =
  /** The service confirmed the end and the record holds text. */
  | 'saved'
  /** The service confirmed the end but nothing was recognised. */
  | 'empty'
  /** The end was not confirmed; the record keeps the sentences the service stored. */
  | 'partial'
  /** Nothing was stored. */
  | 'failed';

export interface EndOutcome {
  kind: EndKind;
  recordId: string;
  liveId: string;
  /** Catalogue key saying what went wrong (partial and failed ends). */
  reason?: string;
  storageFailures: number;
  /** Audio chunks that never reached a task (buffer full, or left over when no task took them). */
  droppedChunks: number;
  /** Seconds of audio (rounded up) that may be missing from the record: chunks that never reached
   * a task, and chunks handed to a connection that died before the service confirmed them. */
  missingSeconds: number;
  /** Settings of the session at its end (the summary's target language). */
  to: string;
  transcribingType: number;
}

export type EndHandler = (outcome: EndOutcome) => void | Promise<void>;

/** What the session needs of the store. */
export interface SessionHost {
  state(): {
    recordingStatus: RecordingStatus;
    recorder: Pick<AudioRecorder, 'format' | 'pause' | 'resume' | 'updateHighAccuracyMode' | 'flush'> | null;
    high_accuracy: 0 | 1;
    isTranscriptionStarted: boolean;
    to: string;
    transcribingType: number;
  };
  update(patch: {
    socket?: Socket | null;
    isTranscriptionStarted?: boolean;
    connection?: 'open' | 'reconnecting';
    recorder?: AudioRecorder | null;
  }): void;
  buildStart(): Promise<StreamMessage>;
  submitHighlights(recordId: string): void;
  /** Resets the store when this session is still the current one. */
  ended(session: LiveSession): void;
}

type Phase = 'connecting' | 'running' | 'restarting' | 'starting' | 'reconnecting' | 'stopping' | 'ended';
/** How a stop may go on: a task runs ('task'), none will run ('idle'), or a catalogue key of why not. */
type Settled = 'task' | 'idle' | string;

let unrequestedEndHandler: EndHandler | null = null;

/** The live screens register how an end the user did not ask for is reported (navigation etc.). */
export function setSessionEndHandler(handler: EndHandler | null): void {
  unrequestedEndHandler = handler;
}

export class LiveSession {
  socket!: Socket;
  private phase: Phase = 'connecting';
  /** The server runs a task of ours (from "TranscriptionStarted" until we send its stop). */
  private taskRunning = false;
  /** The service accepted the record at least once, so it exists. */
  private everStarted = false;
  /** The last task's end was confirmed and no task ran since. */
  private confirmed = false;
  private sentences = 0;
  private storageFailures = 0;
  private readonly backlog: { audio: string; format: AudioFormat }[] = [];
  private dropped = 0;
  /** Format declared by the start message of the current connection's task. */
  private taskFormat: AudioFormat | null = null;
  /** Chunks sent on the current connection, and how many of them the service confirmed. */
  private sentChunks = 0;
  private confirmedChunks = 0;
  /** Keepalives not answered yet: when sent and how many chunks preceded them. */
  private pendingPings: { at: number; mark: number }[] = [];
  private lastPingAt = 0;
  private livenessTimer: ReturnType<typeof setInterval> | null = null;
  private startTimer: ReturnType<typeof setTimeout> | null = null;
  /** Chunks handed to connections that died unconfirmed (whole session), and in the current outage. */
  private unconfirmedLost = 0;
  private outageLost = 0;
  private droppedAtLoss = 0;
  private readonly shownErrors = new Set<string>();
  private restartTimer: ReturnType<typeof setTimeout> | null = null;
  private restartModeSwitch = false;
  private restartQueued = false;
  private cancelWait: (() => void) | null = null;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private reconnectAttempt = 0;
  private lostAt = 0;
  private stopRequested = false;
  private stopping: Promise<EndOutcome> | null = null;
  private stopHandler: EndHandler | null = null;
  private waiters: ((s: Settled) => void)[] = [];
  /** How the session settled while no stop was waiting yet. */
  private settled: Settled | null = null;
  /** Ends the wait for the stop's confirmation early (refusal, sign-out). */
  private stopWait: ((r: string) => void) | null = null;
  private outcome: EndOutcome | null = null;
  disposed = false;

  constructor(
    private readonly host: SessionHost,
    readonly liveId: string,
    readonly recordId: string,
  ) {}

  get reconnecting(): boolean {
    return this.phase === 'reconnecting';
  }

  /** Opens a connection and starts a task on it. */
  open(header: Record<string, unknown>): void {
    const socket = new Socket(SPEECH_URL, { header });
    this.socket = socket;
    this.sentChunks = 0;
    this.confirmedChunks = 0;
    this.pendingPings = [];
    socket.onPing = () => {
      this.lastPingAt = Date.now();
      this.pendingPings.push({ at: this.lastPingAt, mark: this.sentChunks });
    };
    socket.on('message', (m) => this.onMessage(socket, m));
    socket.on('disconnect', (e?: { code?: number }) => this.onClose(socket, e?.code));
    this.host.update({ socket });
    attachStreamDispatcher(socket);
    if (!socket.ws) queueMicrotask(() => this.onClose(socket, 1006));
    // Reconnection attempts have their own time-out.
    if (this.phase !== 'reconnecting') this.armStartTimer(socket);
    void this.sendStart(socket);
  }

  /** A connection that opens (or a task that is asked to start) but is never answered is lost. */
  private armStartTimer(socket: Socket): void {
    this.clearStartTimer();
    this.startTimer = setTimeout(() => {
      this.startTimer = null;
      if (socket !== this.socket || this.taskRunning || this.disposed || this.phase === 'ended') return;
      log.warn('The speech service did not start the task in time; reconnecting');
      this.forceReconnect();
    }, START_TIMEOUT_MS);
  }

  private clearStartTimer(): void {
    if (this.startTimer) clearTimeout(this.startTimer);
    this.startTimer = null;
  }

  /** What the recorder hands out now; before it decided, what the settings ask for. */
  private currentFormat(fallback: AudioFormat): AudioFormat {
    return this.host.state().recorder?.format ?? fallback;
  }

  /** Builds the start message from the current settings and sends it once the connection is open. */
  async sendStart(socket: Socket, taskId?: string): Promise<void> {
    if (taskId) socket.updateBaseMessage({ header: { task_id: taskId } });
    let message: StreamMessage;
    try {
      message = await this.host.buildStart();
    } catch (error) {
      log.error('Start message could not be built:', error);
      if (socket === this.socket) this.fail('record.service_error');
      return;
    }
    if (this.disposed || this.socket !== socket || this.phase === 'ended') return;
    // A stop that came meanwhile needs a new task only to take audio that waits for one.
    if (this.stopRequested && this.everStarted && this.backlog.length === 0) {
      this.settle('idle');
      return;
    }
    // The declared format is the one of the bytes that follow: the waiting audio first, else what
    // the recorder produces now.
    const format = this.currentFormat(this.backlog[0]?.format ?? (message.payload?.format as AudioFormat));
    message = { ...message, payload: { ...message.payload, format } };
    this.taskFormat = format;
    if (socket.isOpen) socket.send(message);
    else {
      const onConnect = () => {
        socket.off('connect', onConnect);
        socket.send(message);
      };
      socket.on('connect', onConnect);
    }
  }

  /** An audio chunk from the recorder: sent to the running task, else kept for the next one. */
  pushAudio(audio: string, format?: AudioFormat): void {
    if (this.disposed || this.phase === 'ended') return;
    const f = format ?? this.taskFormat ?? this.currentFormat('opus');
    if (this.taskRunning && this.socket.isOpen && f === this.taskFormat) {
      // A frame encoded before a mode change still belongs to the task that is being stopped.
      const inFlight = this.phase === 'restarting' && f !== this.currentFormat(f);
      if (this.host.state().isTranscriptionStarted || inFlight) {
        this.sendAudio(this.socket, audio);
        return;
      }
    }
    if (this.backlog.length >= BACKLOG_LIMIT_CHUNKS) {
      this.dropped += 1;
      return;
    }
    this.backlog.push({ audio, format: f });
  }

  private sendAudio(socket: Socket, audio: string): void {
    socket.send({ header: { name: 'TranscriptionAudioPush' }, payload: { audio } });
    this.sentChunks += 1;
  }

  /** Hands the waiting audio to the task; audio in another format cannot go to it and is counted. */
  private flushBacklog(socket: Socket): void {
    for (const chunk of this.backlog.splice(0)) {
      if (chunk.format === this.taskFormat) this.sendAudio(socket, chunk.audio);
      else this.dropped += 1;
    }
  }

  // ---- liveness: a connection can die without a close (suspended laptop, lost network, stalled server) ----

  private startLiveness(socket: Socket): void {
    this.stopLiveness();
    this.lastPingAt = Date.now();
    this.livenessTimer = setInterval(() => this.checkLiveness(socket), LIVENESS_CHECK_MS);
  }

  private stopLiveness(): void {
    if (this.livenessTimer) clearInterval(this.livenessTimer);
    this.livenessTimer = null;
  }

  private probe(socket: Socket): void {
    if (socket.isOpen) socket.ping();
  }

  private checkLiveness(socket: Socket): void {
    if (socket !== this.socket || !socket.isOpen || this.phase === 'ended') return;
    const now = Date.now();
    const oldest = this.pendingPings[0];
    if (oldest && serviceAnswersPings && now - oldest.at >= DEAD_AFTER_MS) {
      log.warn('The speech service stopped answering; reconnecting');
      if (this.phase === 'stopping' && this.cancelWait) {
        // The end's own wait is on this connection: let it see the loss.
        this.noteLoss();
        socket.disconnect();
        this.endStopWait('lost');
        return;
      }
      this.forceReconnect();
      return;
    }
    // Probe only while audio flows, so a quiet pause keeps the plain keepalive rhythm.
    if (
      !oldest &&
      this.taskRunning &&
      now - this.lastPingAt >= PROBE_INTERVAL_MS &&
      this.sentChunks > this.confirmedChunks
    )
      this.probe(socket);
  }

  /** The connection is gone: what it was handed and did not confirm may be missing. */
  private noteLoss(): number {
    const lost = Math.max(0, this.sentChunks - this.confirmedChunks);
    this.unconfirmedLost += lost;
    this.sentChunks = this.confirmedChunks;
    this.stopLiveness();
    this.clearStartTimer();
    return lost;
  }

  // ---- server messages ----

  private onMessage(socket: Socket, m: unknown): void {
    if (socket !== this.socket || this.disposed || this.phase === 'ended') return;
    const error = serverError(m);
    if (error) {
      this.onServerError(error);
      return;
    }
    const name = (m as StreamMessage | null)?.header?.name;
    if (name === 'Pong') this.onPong();
    else if (name === 'TranscriptionStarted') this.onStarted(socket);
    else if (name === 'SentenceEnd') this.sentences += 1;
  }

  /** Keepalives are answered in order, after all audio sent before them. */
  private onPong(): void {
    serviceAnswersPings = true;
    const ping = this.pendingPings.shift();
    if (ping) this.confirmedChunks = Math.max(this.confirmedChunks, ping.mark);
  }

  private onStarted(socket: Socket): void {
    const wasReconnecting = this.phase === 'reconnecting';
    if (this.reconnectTimer) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    this.clearStartTimer();
    this.everStarted = true;
    this.taskRunning = true;
    this.confirmed = false;
    // What was captured while no task ran goes first, in order.
    this.flushBacklog(socket);
    this.phase = this.stopRequested ? 'stopping' : 'running';
    this.host.update({ isTranscriptionStarted: true, connection: 'open' });
    socket.startPing();
    this.startLiveness(socket);
    // Asked at once, so whether the service answers keepalives is known before it can freeze.
    this.probe(socket);
    if (wasReconnecting) {
      const missing = chunkSeconds(this.outageLost + this.dropped - this.droppedAtLoss);
      if (missing > 0) toast.warning(t('record.reconnected_with_gap', { count: missing }));
      else toast.success(t('record.reconnected'));
    }
    this.settle('task');
    if (this.restartQueued && !this.stopRequested) {
      this.restartQueued = false;
      this.requestRestart(false);
    }
  }

  private onServerError(error: ServerError): void {
    log.warn('Speech service error:', error.status, error.text);
    switch (error.kind) {
      case 'storage':
        this.storageFailures += 1;
        this.sentences = Math.max(0, this.sentences - 1);
        this.showOnce(error);
        return;
      case 'refused':
        this.fail(ERROR_TEXT.refused);
        return;
      case 'taskRunning':
        // The previous task did not end: a new connection ends it and starts ours.
        if (this.phase === 'starting') this.forceReconnect();
        else this.showOnce(error);
        return;
      case 'audio':
        this.showOnce(error);
        return;
      default:
        // A start the service turned down: no task will run on this connection.
        if (this.phase === 'connecting' || this.phase === 'starting' || this.phase === 'reconnecting')
          this.fail(ERROR_TEXT[error.kind]);
        else this.showOnce(error);
    }
  }

  private showOnce(error: ServerError): void {
    if (this.shownErrors.has(error.kind)) return;
    this.shownErrors.add(error.kind);
    toast.error(t(ERROR_TEXT[error.kind]));
  }

  private onClose(socket: Socket, code: number | undefined): void {
    if (socket !== this.socket || this.disposed || this.phase === 'ended') return;
    const lost = this.noteLoss();
    this.taskRunning = false;
    this.host.update({ isTranscriptionStarted: false });
    if (code === POLICY_CLOSE) this.fail('record.service_refused');
    else if (this.phase === 'reconnecting') this.scheduleReconnect();
    else if (!this.everStarted) this.fail('record.service_unreachable');
    else if (this.phase === 'stopping' && this.cancelWait) {
      // The end's own wait sees the close.
    } else this.beginReconnect(lost);
  }

  // ---- reconnection ----

  private beginReconnect(lost = 0): void {
    if (this.restartTimer || this.cancelWait) {
      this.restartQueued = true;
      this.clearRestart();
    }
    if (this.phase !== 'reconnecting') {
      this.outageLost = lost;
      this.droppedAtLoss = this.dropped;
    } else this.outageLost += lost;
    this.phase = 'reconnecting';
    this.lostAt = Date.now();
    this.reconnectAttempt = 0;
    this.socket.stopPing();
    this.host.update({ connection: 'reconnecting', isTranscriptionStarted: false });
    const s = this.host.state();
    // Capture goes on into the buffer meanwhile (a recorder left paused while recording resumes).
    if (s.recordingStatus === RecordingStatus.RECORDING && !this.stopRequested) s.recorder?.resume();
    if (this.stopRequested && this.backlog.length === 0) {
      this.settle('record.connection_lost');
      return;
    }
    this.scheduleReconnect();
  }

  private scheduleReconnect(): void {
    if (this.reconnectTimer) clearTimeout(this.reconnectTimer);
    const delay = RECONNECT_DELAYS_MS[Math.min(this.reconnectAttempt, RECONNECT_DELAYS_MS.length - 1)];
    if (Date.now() - this.lostAt + delay > RECONNECT_WINDOW_MS) {
      this.fail(this.everStarted ? 'record.reconnect_gave_up' : 'record.service_unreachable');
      return;
    }
    this.reconnectTimer = setTimeout(() => {
      this.reconnectAttempt += 1;
      this.socket.disconnect();
      this.open({ task_id: generateUUID(), namespace: 'SpeechTranscriber' });
      const attempt = this.socket;
      this.reconnectTimer = setTimeout(() => {
        // Neither started nor closed: give this attempt up.
        if (this.socket === attempt && this.phase === 'reconnecting') this.scheduleReconnect();
      }, RECONNECT_ATTEMPT_TIMEOUT_MS);
    }, delay);
  }

  /** The task did not end as asked: a new connection ends it server-side and starts ours. */
  private forceReconnect(): void {
    const lost = this.noteLoss();
    this.taskRunning = false;
    this.socket.disconnect();
    this.beginReconnect(lost);
  }

  // ---- restart of the task (language or settings change) ----

  requestRestart(modeSwitch: boolean): void {
    if (this.disposed || this.stopRequested || this.phase === 'ended') return;
    this.restartModeSwitch ||= modeSwitch;
    if (this.phase === 'connecting' || this.phase === 'reconnecting' || this.phase === 'starting') {
      // The running start will not pick up every change; restart once the task runs.
      this.restartQueued = true;
      return;
    }
    if (this.phase === 'restarting') {
      // The pending restart starts with the latest settings; a format change applies from now on.
      if (modeSwitch) this.applyRecorderMode();
      return;
    }
    this.phase = 'restarting';
    const socket = this.socket;
    // The recorder keeps capturing: what is said during the restart waits for the new task. Its
    // format changes now, so everything after the request is in the format the new task declares.
    if (this.restartModeSwitch) this.applyRecorderMode();
    this.host.update({ isTranscriptionStarted: false });
    socket.stopPing();
    this.restartTimer = setTimeout(() => {
      this.restartTimer = null;
      this.taskRunning = false;
      socket.send({ header: { name: 'StopTranscription' }, payload: {} });
      this.cancelWait = waitForCompletion(socket, COMPLETION_TIMEOUT_MS, (reason) => {
        this.cancelWait = null;
        void this.afterRestartStop(socket, reason);
      });
    }, RESTART_STOP_DELAY_MS);
  }

  private async afterRestartStop(socket: Socket, reason: CompletionReason): Promise<void> {
    if (this.disposed || socket !== this.socket || this.phase === 'ended') return;
    if (reason === 'lost') return; // the close starts the reconnection
    if (reason === 'timeout') {
      log.warn('The task did not end after the restart request; reconnecting');
      this.forceReconnect();
      return;
    }
    this.confirmed = reason === 'completed';
    // The task ended after taking everything it was sent.
    if (this.confirmed) this.confirmedChunks = this.sentChunks;
    if (this.stopRequested) {
      this.settle('idle');
      return;
    }
    this.phase = 'starting';
    this.armStartTimer(socket);
    await this.sendStart(socket, generateUUID());
  }

  /** Puts the recorder in the format the settings ask for (Opus unless high accuracy or unsupported). */
  private applyRecorderMode(): void {
    this.restartModeSwitch = false;
    const s = this.host.state();
    s.recorder?.updateHighAccuracyMode(s.high_accuracy === 0 && knownEncoderSupport() !== false);
  }

  private clearRestart(): void {
    if (this.restartTimer) clearTimeout(this.restartTimer);
    this.restartTimer = null;
    this.cancelWait?.();
    this.cancelWait = null;
  }

  // ---- end ----

  /** Ends the session: last audio, then "StopTranscription", then its confirmation. */
  stop(handler: EndHandler | null): Promise<EndOutcome> {
    if (!this.stopping) {
      this.stopHandler = handler;
      this.stopping = this.runStop();
    }
    return this.stopping;
  }

  private async runStop(): Promise<EndOutcome> {
    this.stopRequested = true;
    this.restartQueued = false;
    if (this.restartTimer) {
      // Its stop was not sent yet: the task still runs and takes ours.
      clearTimeout(this.restartTimer);
      this.restartTimer = null;
      this.phase = 'running';
    }
    const recorder = this.host.state().recorder;
    if (recorder) {
      // The worklet's partial frame and the encoder's last packets go out before the stop.
      await Promise.race([
        recorder.flush().catch((e: unknown) => log.warn('Recorder flush failed:', e)),
        new Promise((r) => setTimeout(r, FLUSH_TIMEOUT_MS)),
      ]);
    }
    AudioRecorder.destroyInstance();
    if (this.disposed) return this.finish('record.end_not_confirmed');
    this.host.update({ recorder: null });
    let bound: ReturnType<typeof setTimeout> | undefined;
    const settled = await Promise.race([
      this.settleForStop(),
      new Promise<Settled>((r) => {
        bound = setTimeout(() => r('record.service_not_answering'), STOP_SETTLE_TIMEOUT_MS);
      }),
    ]);
    clearTimeout(bound);
    if (settled !== 'task') return this.finish(settled === 'idle' ? undefined : settled);
    this.phase = 'stopping';
    const socket = this.socket;
    // Audio captured during a cancelled restart's delay still goes to the running task.
    this.flushBacklog(socket);
    this.taskRunning = false;
    socket.send({ header: { name: 'StopTranscription' }, payload: {} });
    const reason = await new Promise<CompletionReason | string>((resolve) => {
      this.stopWait = resolve;
      this.cancelWait = waitForCompletion(socket, COMPLETION_TIMEOUT_MS, resolve);
    });
    this.stopWait = null;
    this.cancelWait = null;
    if (reason === 'completed') {
      this.confirmed = true;
      this.confirmedChunks = this.sentChunks;
      return this.finish();
    }
    if (reason === 'lost') return this.finish('record.connection_lost');
    return this.finish(reason === 'timeout' || reason === 'failed' ? 'record.end_not_confirmed' : reason);
  }

  private settleForStop(): Promise<Settled> {
    if (this.phase === 'running' && this.taskRunning) return Promise.resolve('task');
    if (this.phase === 'reconnecting' && this.backlog.length === 0) {
      if (this.reconnectTimer) clearTimeout(this.reconnectTimer);
      this.reconnectTimer = null;
      return Promise.resolve('record.connection_lost');
    }
    if (this.settled !== null && this.settled !== 'task') return Promise.resolve(this.settled);
    // A start, a restart's completion or a reconnection is on its way.
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  private settle(s: Settled): void {
    this.settled = s;
    for (const w of this.waiters.splice(0)) w(s);
  }

  /** An end nobody asked for (refused, unreachable, gave up), or the reason a stop cannot go on. */
  private fail(reason: string): void {
    if (this.phase === 'ended') return;
    if (this.stopping) {
      this.settle(reason);
      this.endStopWait(reason);
      return;
    }
    this.stopRequested = true;
    AudioRecorder.destroyInstance();
    this.host.update({ recorder: null });
    void this.finish(reason);
  }

  private async finish(reason?: string): Promise<EndOutcome> {
    if (this.outcome) return this.outcome;
    this.phase = 'ended';
    this.clearRestart();
    this.clearStartTimer();
    this.stopLiveness();
    if (this.reconnectTimer) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    const s = this.host.state();
    const neverDelivered = this.dropped + this.backlog.length;
    const unconfirmed = this.unconfirmedLost + Math.max(0, this.sentChunks - this.confirmedChunks);
    const confirmed = this.confirmed && !reason;
    const kind: EndKind = confirmed
      ? this.sentences > 0
        ? 'saved'
        : 'empty'
      : this.sentences > 0
        ? 'partial'
        : 'failed';
    const outcome: EndOutcome = {
      kind,
      recordId: this.recordId,
      liveId: this.liveId,
      reason: confirmed ? undefined : (reason ?? 'record.end_not_confirmed'),
      storageFailures: this.storageFailures,
      droppedChunks: neverDelivered,
      missingSeconds: chunkSeconds(neverDelivered + unconfirmed),
      to: s.to,
      transcribingType: s.transcribingType,
    };
    this.outcome = outcome;
    if (!this.disposed) {
      // After the end, so the last sentence is stored before its highlights.
      if (this.everStarted) this.host.submitHighlights(this.recordId);
      const handler = this.stopping ? this.stopHandler : unrequestedEndHandler;
      try {
        await handler?.(outcome);
      } catch (error) {
        log.error('End of session handler failed:', error);
      }
      if (!this.disposed) this.host.ended(this);
    }
    this.socket.disconnect();
    return outcome;
  }

  /** Sign-out or a replaced session: close everything and report nothing. */
  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.clearRestart();
    this.clearStartTimer();
    this.stopLiveness();
    if (this.reconnectTimer) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    this.settle('record.end_not_confirmed');
    this.endStopWait('record.end_not_confirmed');
    this.socket?.disconnect();
  }

  private endStopWait(reason: string): void {
    const wait = this.stopWait;
    this.stopWait = null;
    this.cancelWait?.();
    this.cancelWait = null;
    wait?.(reason);
  }
}
