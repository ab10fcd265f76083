// Pure core of the capture worklet: decimates the input to 16 kHz by an accumulated ratio (no
// filter, no interpolation), cuts 320-sample frames and counts whole seconds of output. Constant
// work per input sample; the only allocation is the frame handed to `emit`.

export const FRAME_SIZE = 320;
export const TARGET_RATE = 16000;
export const ONE_SECOND = 16000;

export type FrameMessage =
  { type: 'audioData'; data: Float32Array | Int16Array } | { type: 'oneSecondData' } | { type: 'flushed' };

export function floatToPcm16(x: number): number {
  const c = x < -1 ? -1 : Math.min(x, 1);
  return Math.trunc(c < 0 ? c * 32768 : c * 32767);
}

export class FrameProcessor {
  readonly downsampleRatio: number;
  noHighAccuracy: boolean;
  // The counter is kept in units of 1/16000 of an input sample so that the accumulated ratio is
  // exact for any integer rate (44100 Hz gives 16000 samples a second, not 15999).
  private readonly inputRate: number;
  private downsampleCounter = 0;
  private readonly frame = new Float32Array(FRAME_SIZE);
  private fill = 0;
  private secondCount = 0;

  constructor(
    inputRate: number,
    noHighAccuracy: boolean,
    private readonly emit: (m: FrameMessage) => void,
  ) {
    this.downsampleRatio = inputRate / TARGET_RATE;
    this.inputRate = inputRate;
    this.noHighAccuracy = noHighAccuracy;
  }

  /** Takes one render quantum of the first channel. */
  process(input: Float32Array): void {
    const step = this.inputRate;
    for (let i = 0; i < input.length; i++) {
      this.downsampleCounter += TARGET_RATE;
      if (this.downsampleCounter < step) continue;
      this.downsampleCounter -= step;
      // At or below 16 kHz every sample passes; keep the counter bounded.
      if (this.downsampleCounter >= step) this.downsampleCounter = 0;
      this.frame[this.fill++] = input[i];
      if (this.fill === FRAME_SIZE) {
        this.fill = 0;
        this.emit({ type: 'audioData', data: this.takeFrame() });
      }
      if (++this.secondCount === ONE_SECOND) {
        this.secondCount = 0;
        this.emit({ type: 'oneSecondData' });
      }
    }
  }

  /** Sends the partly filled frame (the end of the recording), then "flushed". */
  flush(): void {
    if (this.fill > 0) {
      const n = this.fill;
      this.fill = 0;
      this.emit({ type: 'audioData', data: this.takeFrame(n) });
    }
    this.emit({ type: 'flushed' });
  }

  private takeFrame(length = FRAME_SIZE): Float32Array | Int16Array {
    if (this.noHighAccuracy) return this.frame.slice(0, length);
    const out = new Int16Array(length);
    for (let i = 0; i < length; i++) out[i] = floatToPcm16(this.frame[i]);
    return out;
  }
}
