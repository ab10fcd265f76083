// The computer's own sound, captured by the desktop host: its four commands (sent one after
// another, each transition once), its 20 ms chunks as 16-bit samples, and whether it still
// delivers. At most one capture is owned at a time; a new one ends the previous one first.
import { toast } from 'sonner';
import { create } from 'zustand';
import { invoke, listen, type Unlisten } from '@/foundation/host';
import { log } from '@/foundation/log';
import { t } from '@/i18n';

/** "starting" while the host opens the capture; "stopped" once chunks stopped coming mid-session. */
export type SystemAudioState = 'off' | 'starting' | 'on' | 'paused' | 'stopped';

export const useSystemAudio = create<{ state: SystemAudioState }>(() => ({ state: 'off' }));

/** Without a chunk for this long the capture counts as stopped (the host sends one every 20 ms). */
export const STALL_MS = 3000;

export const PCM_EVENT = 'system-audio-pcm';

export type CaptureCommand =
  | 'start_system_audio_capture'
  | 'stop_system_audio_capture'
  | 'pause_system_audio_capture'
  | 'resume_system_audio_capture';

let queue: Promise<unknown> = Promise.resolve();

// The host handles one command at a time anyway; queueing keeps a stop from overtaking a start.
function command(name: CaptureCommand): Promise<unknown> {
  const p = queue.then(() => invoke(name));
  queue = p.catch(() => {});
  return p;
}

/** A start the host turned down, with its text. */
export class SystemAudioError extends Error {
  constructor(readonly hostText: string) {
    super(hostText);
    this.name = 'SystemAudioError';
  }
}

const hostText = (e: unknown) =>
  typeof e === 'string'
    ? e
    : e instanceof Error
      ? e.message
      : String((e as { message?: unknown })?.message ?? e);

/** What a start error means for the user, in the UI language. */
export function systemAudioErrorMessage(text: string): string {
  const detail = (prefix: string) => text.slice(prefix.length).trim();
  if (text === 'No default output device found') return t('record.system_audio_no_output');
  if (text.startsWith('Timed out')) return t('record.system_audio_timeout');
  if (text.startsWith('Unsupported sample format: '))
    return t('record.system_audio_format', { format: detail('Unsupported sample format: ') });
  for (const prefix of [
    'default_output_config failed: ',
    'build_input_stream failed: ',
    'stream play failed: ',
  ])
    if (text.startsWith(prefix))
      return t('record.system_audio_open_failed', { detail: detail(prefix) || text });
  return t('record.system_audio_failed', { detail: text });
}

/** 640 bytes of little-endian 16-bit samples, Base64-encoded. */
export function decodePcm(base64: string): Int16Array {
  const bin = atob(base64);
  const out = new Int16Array(bin.length >> 1);
  for (let i = 0; i < out.length; i++) {
    const v = bin.charCodeAt(2 * i) | (bin.charCodeAt(2 * i + 1) << 8);
    out[i] = v >= 0x8000 ? v - 0x10000 : v;
  }
  return out;
}

let current: SystemAudioCapture | null = null;

// Let the page draw "starting" before the start command holds the host's window for up to 5 s.
function painted(): Promise<void> {
  return new Promise((resolve) => {
    const done = setTimeout(resolve, 100);
    if (typeof requestAnimationFrame !== 'function') return;
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        clearTimeout(done);
        resolve();
      }),
    );
  });
}

export class SystemAudioCapture {
  private onChunk: ((samples: Int16Array) => void) | null = null;
  private unlisten: Unlisten | null = null;
  private watchdog: ReturnType<typeof setInterval> | null = null;
  private lastChunk = 0;
  private paused = false;
  closed = false;

  /** Starts the host's capture; rejects with a `SystemAudioError` when the host cannot. */
  static async start(): Promise<SystemAudioCapture> {
    current?.close();
    const c = new SystemAudioCapture();
    current = c;
    useSystemAudio.setState({ state: 'starting' });
    try {
      await painted();
      const unlisten = await listen<string>(PCM_EVENT, (payload) => c.onPcm(payload));
      if (c.closed) unlisten();
      else c.unlisten = unlisten;
      await command('start_system_audio_capture');
    } catch (e) {
      c.release();
      throw new SystemAudioError(hostText(e));
    }
    if (c.closed) {
      // Ended while starting (sign-out): the host must not keep capturing for it. A newer
      // capture shares the host's one stream, so it stays.
      if (current === null)
        void command('stop_system_audio_capture').catch((e) => log.warn('System audio stop failed:', e));
      throw new SystemAudioError('cancelled');
    }
    c.lastChunk = Date.now();
    useSystemAudio.setState({ state: 'on' });
    c.watchdog = setInterval(() => c.check(), 1000);
    return c;
  }

  /** Where chunks go from now on (earlier ones are dropped). */
  attach(onChunk: (samples: Int16Array) => void): void {
    this.onChunk = onChunk;
  }

  private onPcm(payload: unknown): void {
    if (this.closed || this.paused || typeof payload !== 'string') return;
    this.lastChunk = Date.now();
    if (useSystemAudio.getState().state === 'stopped') useSystemAudio.setState({ state: 'on' });
    try {
      this.onChunk?.(decodePcm(payload));
    } catch (e) {
      log.warn('System audio chunk dropped:', e);
    }
  }

  private check(): void {
    if (this.closed || this.paused || current !== this) return;
    if (Date.now() - this.lastChunk < STALL_MS || useSystemAudio.getState().state !== 'on') return;
    useSystemAudio.setState({ state: 'stopped' });
    toast.error(t('record.system_audio_stopped'));
  }

  pause(): void {
    if (this.closed || this.paused) return;
    this.paused = true;
    if (current === this) useSystemAudio.setState({ state: 'paused' });
    command('pause_system_audio_capture').catch((e) => log.warn('System audio pause failed:', e));
  }

  resume(): void {
    if (this.closed || !this.paused) return;
    this.paused = false;
    this.lastChunk = Date.now();
    if (current === this) useSystemAudio.setState({ state: 'on' });
    command('resume_system_audio_capture').catch((e) => log.warn('System audio resume failed:', e));
  }

  /** Ends the capture (session end, failure, sign-out, page unload). */
  close(): void {
    if (this.closed) return;
    const started = this.watchdog !== null;
    this.release();
    if (started) command('stop_system_audio_capture').catch((e) => log.warn('System audio stop failed:', e));
  }

  private release(): void {
    this.closed = true;
    this.onChunk = null;
    if (this.watchdog) clearInterval(this.watchdog);
    this.watchdog = null;
    this.unlisten?.();
    this.unlisten = null;
    if (current === this) {
      current = null;
      useSystemAudio.setState({ state: 'off' });
    }
  }
}

if (typeof window !== 'undefined') {
  // A reload or a closed window must not leave the host capturing for a page that is gone.
  window.addEventListener('pagehide', () => current?.close());
}
