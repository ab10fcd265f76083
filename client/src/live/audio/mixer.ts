// Joins 16 kHz mono inputs (microphone frames from the worklet, the host's system-audio chunks)
// into the 20 ms frames the encoder takes. The two inputs run on different clocks and reach the
// page through different queues, so each has a small jitter buffer: a frame is cut once every
// present input holds 20 ms, or once one input is a whole jitter buffer ahead of another, which
// is then taken as absent (silence) until it delivers again. Sums go through a peak limiter so
// two loud inputs never wrap around.

export const FRAME_SAMPLES = 320;
/** How far one input may run ahead of another before that one counts as absent: 60 ms. */
export const JITTER_SAMPLES = 960;
/** Peak the limiter holds mixed samples to. */
export const LIMIT = 0.98;
/** Per-sample recovery of the limiter's gain: about 50 ms at 16 kHz. */
const RELEASE = 1 - Math.exp(-1 / 800);

const CAPACITY = 4 * (FRAME_SAMPLES + JITTER_SAMPLES);

class SampleQueue {
  private readonly buf = new Float32Array(CAPACITY);
  private head = 0;
  length = 0;
  /** Counts as silence until it delivers again. */
  absent = false;

  get free(): number {
    return CAPACITY - this.length;
  }

  push(samples: ArrayLike<number>, from: number, count: number, scale: number): void {
    let at = (this.head + this.length) % CAPACITY;
    for (let i = 0; i < count; i++) {
      this.buf[at] = samples[from + i] * scale;
      at = at + 1 === CAPACITY ? 0 : at + 1;
    }
    this.length += count;
  }

  /** Adds up to `n` of the oldest samples into `out` and removes them. */
  takeInto(out: Float32Array, n: number): void {
    const k = Math.min(n, this.length);
    let at = this.head;
    for (let i = 0; i < k; i++) {
      out[i] += this.buf[at];
      at = at + 1 === CAPACITY ? 0 : at + 1;
    }
    this.head = at;
    this.length -= k;
  }
}

export type MixerInput = 'microphone' | 'system';

export class FrameMixer {
  private readonly queues = new Map<MixerInput, SampleQueue>();
  private gain = 1;

  constructor(
    inputs: readonly MixerInput[],
    private readonly emit: (frame: Float32Array) => void,
  ) {
    for (const i of inputs) this.queues.set(i, new SampleQueue());
  }

  /** Samples of one input: floats in [-1, 1], or 16-bit integers. */
  push(input: MixerInput, samples: Float32Array | Int16Array): void {
    const q = this.queues.get(input);
    if (!q) return;
    const scale = samples instanceof Int16Array ? 1 / 32768 : 1;
    q.absent = false;
    let done = 0;
    while (done < samples.length) {
      const n = Math.min(samples.length - done, q.free);
      q.push(samples, done, n, scale);
      done += n;
      this.drain();
    }
  }

  /** Emits everything still buffered; the last frame may be short. */
  flush(): void {
    this.drain();
    for (;;) {
      let n = 0;
      for (const q of this.queues.values()) n = Math.max(n, q.length);
      if (n === 0) return;
      this.cut(Math.min(n, FRAME_SAMPLES));
    }
  }

  private drain(): void {
    for (;;) {
      let ahead = false;
      let ready = true;
      for (const q of this.queues.values()) {
        if (q.length >= FRAME_SAMPLES + JITTER_SAMPLES) ahead = true;
        if (!q.absent && q.length < FRAME_SAMPLES) ready = false;
      }
      if (ahead && !ready) {
        // Whoever has not delivered a frame by now is late or gone: go on without it.
        for (const q of this.queues.values()) if (q.length < FRAME_SAMPLES) q.absent = true;
        ready = true;
      }
      if (!ready) return;
      // Only absent inputs left, and none holds a frame: nothing to cut.
      let any = false;
      for (const q of this.queues.values()) if (q.length >= FRAME_SAMPLES) any = true;
      if (!any) return;
      this.cut(FRAME_SAMPLES);
    }
  }

  private cut(n: number): void {
    const out = new Float32Array(n);
    for (const q of this.queues.values()) q.takeInto(out, n);
    if (this.queues.size > 1) this.limit(out);
    this.emit(out);
  }

  private limit(out: Float32Array): void {
    let g = this.gain;
    for (let i = 0; i < out.length; i++) {
      const a = Math.abs(out[i]);
      const want = a > LIMIT ? LIMIT / a : 1;
      // Instant attack keeps every sample within the limit; the gain then recovers slowly.
      g = want < g ? want : g + (1 - g) * RELEASE;
      out[i] *= g;
    }
    this.gain = g;
  }
}

/** A mixed float sample as 16-bit PCM; rounds, so a 16-bit input comes back unchanged. */
export function toPcm16(frame: Float32Array): Int16Array {
  const out = new Int16Array(frame.length);
  for (let i = 0; i < frame.length; i++) {
    const v = Math.round(frame[i] * 32768);
    out[i] = Math.min(32767, Math.max(-32768, v));
  }
  return out;
}
