// The recorder with the computer's sound as its input, against a fake host: which commands go
// out for each step of a session (each once), what leaves the page, and how failures are told.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeHost } from '@/test/fakeHost';
import { AudioRecorder, bytesToBase64, resetEncoderSupportCache } from '../audioRecorder';
import { openSources } from './openSources';
import { STALL_MS, SystemAudioCapture, systemAudioErrorMessage, useSystemAudio } from './systemAudio';

const toastError = vi.hoisted(() => vi.fn());
vi.mock('sonner', () => ({ toast: { error: toastError, success: vi.fn() } }));

class FakeWorklet {
  static last: FakeWorklet;
  port = { onmessage: null as ((e: MessageEvent) => void) | null, postMessage: vi.fn() };
  constructor() {
    FakeWorklet.last = this;
  }
  connect() {}
  disconnect() {}
  emit(data: unknown) {
    this.port.onmessage?.({ data } as MessageEvent);
  }
}
class FakeWorker {
  static all: FakeWorker[] = [];
  posted: { type: string; data: Float32Array }[] = [];
  onmessage: ((e: MessageEvent) => void) | null = null;
  constructor() {
    FakeWorker.all.push(this);
  }
  postMessage(m: { type: string; data: Float32Array }, transfer?: Transferable[]) {
    // Like a real worker: transferred buffers leave the sender.
    this.posted.push(transfer ? structuredClone(m, { transfer }) : m);
    // The real worker answers a flush once its packets are out.
    if (m.type === 'flush')
      queueMicrotask(() => this.onmessage?.({ data: { type: 'flushed' } } as MessageEvent));
  }
  terminate() {}
}
class FakeContext {
  state = 'running';
  destination = {};
  audioWorklet = { addModule: async () => {} };
  createMediaStreamSource() {
    return { connect() {}, disconnect() {} };
  }
  async close() {
    this.state = 'closed';
  }
  async resume() {}
}

const host = new FakeHost();
const CMD = {
  start: 'start_system_audio_capture',
  stop: 'stop_system_audio_capture',
  pause: 'pause_system_audio_capture',
  resume: 'resume_system_audio_capture',
};
const ramp = (k: number) => Int16Array.from({ length: 320 }, (_, i) => (i - 160) * 200 + k);

async function recorder(opts: { mic?: boolean; opus?: boolean } = {}) {
  vi.stubGlobal('AudioEncoder', { isConfigSupported: async () => ({ supported: opts.opus ?? false }) });
  const track = { stop: vi.fn(), addEventListener: vi.fn() };
  const stream = opts.mic
    ? ({ getTracks: () => [track], getAudioTracks: () => [track] } as unknown as MediaStream)
    : null;
  const sources = await openSources(opts.mic ? 'both' : 'system', async () => stream as MediaStream);
  const chunks: string[] = [];
  const ticks = vi.fn();
  const r = AudioRecorder.getInstance(sources.stream, (c) => chunks.push(c), ticks, sources.input);
  await r.start(opts.opus ? 0 : 1);
  return { r, chunks, ticks, track };
}

describe('computer audio in the recorder', () => {
  beforeEach(() => {
    vi.stubGlobal('AudioContext', FakeContext);
    vi.stubGlobal('AudioWorkletNode', FakeWorklet);
    vi.stubGlobal('Worker', FakeWorker);
    FakeWorker.all = [];
    resetEncoderSupportCache();
    host.calls.length = 0;
    host.startError = null;
    host.holdStart = false;
    host.install();
    toastError.mockClear();
  });
  afterEach(async () => {
    AudioRecorder.destroyInstance();
    // Let the queued stop reach the host before it goes.
    await new Promise((r) => setTimeout(r, 0));
    host.uninstall();
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it.each([
    ['start', [], [CMD.start], 'on'],
    [
      'pause twice, resume twice',
      ['pause', 'pause', 'resume', 'resume'],
      [CMD.start, CMD.pause, CMD.resume],
      'on',
    ],
    ['pause', ['pause'], [CMD.start, CMD.pause], 'paused'],
    ['stop twice', ['stop', 'stop'], [CMD.start, CMD.stop], 'off'],
    ['pause then stop', ['pause', 'stop'], [CMD.start, CMD.pause, CMD.stop], 'off'],
    ['sign-out (destroy) twice', ['destroy', 'destroy'], [CMD.start, CMD.stop], 'off'],
  ])('%s → the host hears each transition once', async (_, steps, want, state) => {
    const { r } = await recorder();
    for (const step of steps) {
      if (step === 'pause') r.pause();
      else if (step === 'resume') r.resume();
      else if (step === 'stop') {
        await r.flush();
        AudioRecorder.destroyInstance();
      } else AudioRecorder.destroyInstance();
    }
    await vi.waitFor(() => expect(host.calls).toEqual(want));
    expect(useSystemAudio.getState().state).toBe(state);
  });

  it('a refused start is told in words, releases the microphone and leaves no capture', async () => {
    host.startError = 'No default output device found';
    const track = { stop: vi.fn() };
    const stream = { getTracks: () => [track] } as unknown as MediaStream;
    await expect(openSources('both', async () => stream)).rejects.toMatchObject({
      hostText: 'No default output device found',
    });
    expect(track.stop).toHaveBeenCalled();
    expect(host.calls).toEqual([CMD.start]);
    expect(host.listenerCount('system-audio-pcm')).toBe(0);
    expect(useSystemAudio.getState().state).toBe('off');
  });

  it.each([
    ['No default output device found', 'record.system_audio_no_output', {}],
    ['Timed out starting WASAPI loopback capture', 'record.system_audio_timeout', {}],
    ['Unsupported sample format: I32', 'record.system_audio_format', { format: 'I32' }],
    [
      'default_output_config failed: No such entity',
      'record.system_audio_open_failed',
      { detail: 'No such entity' },
    ],
    [
      'build_input_stream failed: Access denied',
      'record.system_audio_open_failed',
      { detail: 'Access denied' },
    ],
    ['stream play failed: Timeout', 'record.system_audio_open_failed', { detail: 'Timeout' }],
    [
      'poisoned lock: another task failed inside',
      'record.system_audio_failed',
      { detail: 'poisoned lock: another task failed inside' },
    ],
  ])('"%s" is told with %s', async (text, key, params) => {
    const i18n = await import('@/i18n');
    expect(systemAudioErrorMessage(text)).toBe(i18n.t(key, params));
    expect(systemAudioErrorMessage(text)).not.toBe(key);
  });

  it("PCM mode: the host's chunks leave the page unchanged, one tick per second", async () => {
    const { chunks, ticks } = await recorder();
    for (let k = 0; k < 50; k++) host.pcm(ramp(k));
    expect(chunks).toHaveLength(50);
    expect(chunks[7]).toBe(bytesToBase64(ramp(7).buffer));
    expect(ticks).toHaveBeenCalledTimes(1);
  });

  it('Opus mode: frames go to the encoder worker as floats, a tick per second; paused chunks never do', async () => {
    const { r, ticks } = await recorder({ opus: true });
    const worker = FakeWorker.all[0];
    host.pcm(ramp(0));
    r.pause();
    host.pcm(ramp(1)); // in flight while the pause command travels
    r.resume();
    host.pcm(ramp(2));
    const frames = worker.posted.filter((m) => m.type === 'pcm');
    expect(frames).toHaveLength(2);
    expect(frames[1].data[0]).toBeCloseTo(ramp(2)[0] / 32768, 6);
    for (let k = 0; k < 48; k++) host.pcm(ramp(k));
    expect(ticks).toHaveBeenCalledTimes(1);
  });

  it('both: microphone and computer audio leave as one mixed stream, flushed at the end', async () => {
    const { r, chunks, track } = await recorder({ mic: true });
    const mic = (v: number) => Int16Array.from({ length: 320 }, () => v);
    FakeWorklet.last.emit({ type: 'audioData', data: mic(100) });
    host.pcm(ramp(0));
    expect(chunks).toHaveLength(1);
    const sent = new Int16Array(Uint8Array.from(atob(chunks[0]), (c) => c.charCodeAt(0)).buffer);
    expect(sent).toEqual(ramp(0).map((v) => v + 100));
    // The worklet's ticks are not the session's seconds any more: the mix's are.
    FakeWorklet.last.emit({ type: 'oneSecondData' });
    host.pcm(ramp(1)); // waits for the microphone…
    const flushed = r.flush();
    FakeWorklet.last.emit({ type: 'audioData', data: mic(0).subarray(0, 100) });
    FakeWorklet.last.emit({ type: 'flushed' });
    await flushed;
    expect(chunks).toHaveLength(2); // …and goes out at the end
    AudioRecorder.destroyInstance();
    expect(track.stop).toHaveBeenCalled();
    await vi.waitFor(() => expect(host.calls).toEqual([CMD.start, CMD.stop]));
  });

  it('says when chunks stop coming, and again when they are back', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    await recorder();
    host.pcm(ramp(0));
    vi.advanceTimersByTime(STALL_MS + 1000);
    expect(useSystemAudio.getState().state).toBe('stopped');
    expect(toastError).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(5000);
    expect(toastError).toHaveBeenCalledTimes(1);
    host.pcm(ramp(1));
    expect(useSystemAudio.getState().state).toBe('on');
  });

  it('a pause is not a stall', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    const { r } = await recorder();
    r.pause();
    vi.advanceTimersByTime(STALL_MS * 3);
    expect(useSystemAudio.getState().state).toBe('paused');
    r.resume();
    vi.advanceTimersByTime(1000);
    expect(useSystemAudio.getState().state).toBe('on');
  });

  it('a second start while one runs leaves one capture: the older one is stopped first', async () => {
    const first = await SystemAudioCapture.start();
    const second = await SystemAudioCapture.start();
    expect(first.closed).toBe(true);
    expect(host.calls).toEqual([CMD.start, CMD.stop, CMD.start]);
    first.close();
    expect(host.calls).toHaveLength(3);
    second.close();
    await vi.waitFor(() => expect(host.calls.at(-1)).toBe(CMD.stop));
  });

  it('a page unload stops a running capture, and one still starting once it runs', async () => {
    await SystemAudioCapture.start();
    window.dispatchEvent(new Event('pagehide'));
    await vi.waitFor(() => expect(host.calls).toEqual([CMD.start, CMD.stop]));

    host.holdStart = true;
    const starting = SystemAudioCapture.start();
    await vi.waitFor(() => expect(host.calls).toHaveLength(3));
    expect(useSystemAudio.getState().state).toBe('starting');
    window.dispatchEvent(new Event('pagehide'));
    host.releaseStart();
    await expect(starting).rejects.toMatchObject({ hostText: 'cancelled' });
    await vi.waitFor(() => expect(host.calls).toEqual([CMD.start, CMD.stop, CMD.start, CMD.stop]));
    expect(useSystemAudio.getState().state).toBe('off');
  });
});
