// The level meter's view of what is sent when the frames do not come from one audio-graph node
// (computer audio, or the mix): the same reading an analyser node gives (256-point spectrum,
// Blackman window, 0.8 smoothing, -100 to -30 dB as bytes), computed from the last sent samples
// only when the meter draws.

/** What the level meter reads; an AnalyserNode is one. */
export interface LevelAnalyser {
  readonly frequencyBinCount: number;
  getByteFrequencyData(array: Uint8Array<ArrayBuffer>): void;
}

const SIZE = 256;
const SMOOTHING = 0.8;
const MIN_DB = -100;
const MAX_DB = -30;

const window_ = Float64Array.from({ length: SIZE }, (_, n) => {
  const x = (2 * Math.PI * n) / SIZE;
  return 0.42 - 0.5 * Math.cos(x) + 0.08 * Math.cos(2 * x);
});

export class FrameLevelMeter implements LevelAnalyser {
  readonly frequencyBinCount = SIZE / 2;
  private readonly recent = new Float32Array(SIZE);
  private at = 0;
  private readonly smoothed = new Float64Array(SIZE / 2);
  private readonly re = new Float64Array(SIZE);
  private readonly im = new Float64Array(SIZE);

  /** Keeps the newest samples of a sent frame. */
  take(frame: Float32Array): void {
    const from = Math.max(0, frame.length - SIZE);
    for (let i = from; i < frame.length; i++) {
      this.recent[this.at] = frame[i];
      this.at = (this.at + 1) % SIZE;
    }
  }

  getByteFrequencyData(array: Uint8Array<ArrayBuffer>): void {
    const { re, im } = this;
    for (let n = 0; n < SIZE; n++) {
      re[n] = this.recent[(this.at + n) % SIZE] * window_[n];
      im[n] = 0;
    }
    fft(re, im);
    const bins = Math.min(array.length, this.frequencyBinCount);
    for (let k = 0; k < this.frequencyBinCount; k++) {
      const mag = Math.hypot(re[k], im[k]) / SIZE;
      this.smoothed[k] = SMOOTHING * this.smoothed[k] + (1 - SMOOTHING) * mag;
      if (k >= bins) continue;
      const db = this.smoothed[k] > 0 ? 20 * Math.log10(this.smoothed[k]) : -Infinity;
      const v = ((db - MIN_DB) / (MAX_DB - MIN_DB)) * 255;
      array[k] = v <= 0 ? 0 : v >= 255 ? 255 : Math.floor(v);
    }
  }
}

/** In-place radix-2 FFT. */
function fft(re: Float64Array, im: Float64Array): void {
  const n = re.length;
  for (let i = 1, j = 0; i < n; i++) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      [re[i], re[j]] = [re[j], re[i]];
      [im[i], im[j]] = [im[j], im[i]];
    }
  }
  for (let len = 2; len <= n; len <<= 1) {
    const ang = (-2 * Math.PI) / len;
    for (let i = 0; i < n; i += len) {
      for (let k = 0; k < len / 2; k++) {
        const wr = Math.cos(ang * k);
        const wi = Math.sin(ang * k);
        const a = i + k;
        const b = a + len / 2;
        const xr = re[b] * wr - im[b] * wi;
        const xi = re[b] * wi + im[b] * wr;
        re[b] = re[a] - xr;
        im[b] = im[a] - xi;
        re[a] += xr;
        im[a] += xi;
      }
    }
  }
}
