import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  AudioRecorder,
  bytesToBase64,
  detectAudioEncoderSupport,
  resetEncoderSupportCache,
} from './audioRecorder';

// Minimal fakes of the audio graph: enough to observe the recorder's wiring.
class FakeNode {
  connections = new Set<unknown>();
  connect(n: unknown) {
    this.connections.add(n);
  }
  disconnect(n?: unknown) {
    if (n === undefined) this.connections.clear();
    else this.connections.delete(n);
  }
}
class FakeWorkletNode extends FakeNode {
  static last: FakeWorkletNode;
  port = {
    onmessage: null as ((e: MessageEvent) => void) | null,
    posted: [] as unknown[],
    postMessage(m: unknown) {
      this.posted.push(m);
    },
  };
  constructor(
    _ctx: unknown,
    _name: string,
    public options: { processorOptions: { noHighAccuracy: boolean } },
  ) {
    super();
    FakeWorkletNode.last = this;
  }
  emit(data: unknown) {
    this.port.onmessage?.({ data } as MessageEvent);
  }
}
class FakeWorker {
  static all: FakeWorker[] = [];
  terminated = false;
  posted: unknown[] = [];
  onmessage: ((e: MessageEvent) => void) | null = null;
  constructor() {
    FakeWorker.all.push(this);
  }
  postMessage(m: unknown) {
    this.posted.push(m);
  }
  terminate() {
    this.terminated = true;
  }
}
class FakeContext {
  state = 'running';
  destination = new FakeNode();
  audioWorklet = { addModule: vi.fn(async () => {}) };
  createMediaStreamSource() {
    return new FakeNode();
  }
  createAnalyser() {
    return Object.assign(new FakeNode(), { fftSize: 0, smoothingTimeConstant: 0, frequencyBinCount: 128 });
  }
  async close() {
    this.state = 'closed';
  }
  async resume() {
    this.state = 'running';
  }
}

/** A microphone track: `stop` is ours; `end` is the device or the system taking it away. */
function fakeTrack() {
  const target = new EventTarget();
  return Object.assign(target, { stop: vi.fn(), end: () => target.dispatchEvent(new Event('ended')) });
}
const track = fakeTrack();
const fakeStream = (t: ReturnType<typeof fakeTrack>) =>
  ({ getTracks: () => [t], getAudioTracks: () => [t] }) as unknown as MediaStream;
const stream = fakeStream(track);

describe('AudioRecorder', () => {
  let supported = true;
  beforeEach(() => {
    FakeWorker.all = [];
    track.stop.mockClear();
    resetEncoderSupportCache();
    supported = true;
    vi.stubGlobal('AudioContext', FakeContext);
    vi.stubGlobal('AudioWorkletNode', FakeWorkletNode);
    vi.stubGlobal('Worker', FakeWorker);
    vi.stubGlobal('AudioEncoder', { isConfigSupported: async () => ({ supported }) });
  });
  afterEach(() => {
    AudioRecorder.destroyInstance();
    vi.unstubAllGlobals();
  });

  it('encodes chunks as padded Base64 of every byte', () => {
    expect(bytesToBase64(new Uint8Array([1, 2, 3, 4]).buffer)).toBe('AQIDBA==');
    expect(bytesToBase64(new Int16Array(320).buffer)).toHaveLength(856);
  });

  it('reports encoder support only when the platform says so', async () => {
    expect(await detectAudioEncoderSupport()).toBe(true);
    resetEncoderSupportCache();
    vi.stubGlobal('AudioEncoder', undefined);
    expect(await detectAudioEncoderSupport()).toBe(false);
  });

  it('Opus mode: frames go to the worker, packets come back as chunks; paused chunks are dropped', async () => {
    const chunks: string[] = [];
    const ticks = vi.fn();
    const r = AudioRecorder.getInstance(stream, (c) => chunks.push(c), ticks);
    expect(
      AudioRecorder.getInstance(
        stream,
        () => {},
        () => {},
      ),
    ).toBe(r);
    await r.start(0);
    expect(FakeWorkletNode.last.options.processorOptions.noHighAccuracy).toBe(true);
    const worker = FakeWorker.all[0];
    FakeWorkletNode.last.emit({ type: 'audioData', data: new Float32Array(320) });
    expect(worker.posted).toHaveLength(1);
    worker.onmessage?.({ data: { type: 'opus', data: new Uint8Array([9, 9]) } } as MessageEvent);
    expect(chunks).toEqual(['CQk=']);
    FakeWorkletNode.last.emit({ type: 'oneSecondData' });
    expect(ticks).toHaveBeenCalledTimes(1);
    r.pause();
    worker.onmessage?.({ data: { type: 'opus', data: new Uint8Array([1]) } } as MessageEvent);
    expect(chunks).toHaveLength(1);
    r.resume();
    worker.onmessage?.({ data: { type: 'opus', data: new Uint8Array([1]) } } as MessageEvent);
    expect(chunks).toHaveLength(2);
  });

  it('flush ends capture and delivers the partial frame and the last packets, also after a pause', async () => {
    const chunks: string[] = [];
    const r = AudioRecorder.getInstance(stream, (c) => chunks.push(c), vi.fn());
    await r.start(0);
    const node = FakeWorkletNode.last;
    const worker = FakeWorker.all[0];
    r.pause();
    let done = false;
    const flushing = r.flush().then(() => {
      done = true;
    });
    expect(node.port.posted).toContainEqual({ type: 'flush' });
    node.emit({ type: 'audioData', data: new Float32Array(100) });
    node.emit({ type: 'flushed' });
    await Promise.resolve();
    expect(worker.posted.map((m) => (m as { type: string }).type)).toEqual(['pcm', 'flush']);
    worker.onmessage?.({ data: { type: 'opus', data: new Uint8Array([7]) } } as MessageEvent);
    expect(done).toBe(false);
    worker.onmessage?.({ data: { type: 'flushed' } } as MessageEvent);
    await flushing;
    expect(chunks).toEqual(['Bw==']);
  });

  it('switching to high accuracy terminates the worker and sends PCM chunks; back creates a new worker', async () => {
    const chunks: string[] = [];
    const r = AudioRecorder.getInstance(
      stream,
      (c) => chunks.push(c),
      () => {},
    );
    await r.start(0);
    r.updateHighAccuracyMode(false);
    expect(FakeWorker.all[0].terminated).toBe(true);
    expect(FakeWorkletNode.last.port.posted).toContainEqual({ type: 'updateConfig', noHighAccuracy: false });
    FakeWorkletNode.last.emit({ type: 'audioData', data: new Int16Array(320) });
    expect(chunks[0]).toHaveLength(856);
    r.updateHighAccuracyMode(true);
    expect(FakeWorker.all).toHaveLength(2);
  });

  it('a frame made before a mode change is sent in the new mode, so bytes always match the reported format', async () => {
    const chunks: [string, string][] = [];
    const r = AudioRecorder.getInstance(stream, (c, f) => chunks.push([f, c]), vi.fn());
    await r.start(0);
    expect(r.format).toBe('opus');
    r.updateHighAccuracyMode(false);
    expect(r.format).toBe('pcm');
    // Still a float frame from the worklet's Opus mode: converted, not sent as raw float bytes.
    FakeWorkletNode.last.emit({ type: 'audioData', data: new Float32Array([-1, 1, 0.5]) });
    expect(chunks).toEqual([['pcm', bytesToBase64(new Int16Array([-32768, 32767, 16383]).buffer)]]);
    r.updateHighAccuracyMode(true);
    FakeWorkletNode.last.emit({ type: 'audioData', data: new Int16Array(320) });
    expect(FakeWorker.all[1].posted).toHaveLength(1);
  });

  it('tells when the microphone ends on its own, and continues from another stream', async () => {
    const lost = vi.fn();
    const r = AudioRecorder.getInstance(stream, () => {}, vi.fn());
    r.onInputLost = lost;
    await r.start(0);
    track.end();
    expect(lost).toHaveBeenCalledTimes(1);
    const other = fakeTrack();
    const source = r.sourceNode;
    r.replaceStream(fakeStream(other));
    expect(track.stop).toHaveBeenCalled();
    expect(r.sourceNode).not.toBe(source);
    expect((r.sourceNode as unknown as FakeNode).connections.has(FakeWorkletNode.last)).toBe(true);
    // Our own stop is no loss.
    AudioRecorder.destroyInstance();
    other.end();
    expect(lost).toHaveBeenCalledTimes(1);
  });

  it('without encoder support streams PCM whatever the setting says', async () => {
    supported = false;
    const r = AudioRecorder.getInstance(
      stream,
      () => {},
      () => {},
    );
    await r.start(0);
    expect(FakeWorkletNode.last.options.processorOptions.noHighAccuracy).toBe(false);
    expect(FakeWorker.all).toHaveLength(0);
  });

  it('destroyInstance releases the microphone and closes the context', async () => {
    const r = AudioRecorder.getInstance(
      stream,
      () => {},
      () => {},
    );
    await r.start(0);
    const ctx = r.audioContext as unknown as FakeContext;
    AudioRecorder.destroyInstance();
    expect(track.stop).toHaveBeenCalled();
    expect(ctx.state).toBe('closed');
    expect(FakeWorker.all[0].terminated).toBe(true);
  });
});
