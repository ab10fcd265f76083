import { describe, expect, it } from 'vitest';
import { FRAME_SIZE, type FrameMessage, FrameProcessor, floatToPcm16 } from './frame-processor';

function collect(rate: number, noHighAccuracy = true) {
  const out: FrameMessage[] = [];
  const p = new FrameProcessor(rate, noHighAccuracy, (m) => out.push(m));
  return { p, out, frames: () => out.filter((m) => m.type === 'audioData') };
}

/** Feeds `total` samples whose values are their own index, in 128-sample render quanta. */
function feedRamp(p: FrameProcessor, total: number, from = 0) {
  for (let off = from; off < from + total; off += 128) {
    const n = Math.min(128, from + total - off);
    p.process(Float32Array.from({ length: n }, (_, i) => off + i));
  }
}

describe('FrameProcessor', () => {
  it('keeps exactly every third sample at 48 kHz', () => {
    const { p, frames } = collect(48000);
    feedRamp(p, FRAME_SIZE * 3);
    const f = frames();
    expect(f).toHaveLength(1);
    expect(Array.from(f[0].type === 'audioData' ? f[0].data : []).slice(0, 4)).toEqual([2, 5, 8, 11]);
  });

  it.each([48000, 44100, 22050, 16000, 8000])(
    'yields 16000 samples and one tick per second of %i Hz input',
    (rate) => {
      const { p, out, frames } = collect(rate);
      feedRamp(p, rate);
      const ticks = out.filter((m) => m.type === 'oneSecondData').length;
      const samples = frames().length * FRAME_SIZE;
      if (rate >= 16000) {
        expect(ticks).toBe(1);
        expect(samples).toBe(16000);
      } else {
        expect(ticks).toBe(0);
        expect(samples).toBe(Math.floor(rate / FRAME_SIZE) * FRAME_SIZE);
      }
    },
  );

  it('converts to 16-bit with asymmetric scaling and truncation in PCM mode', () => {
    expect([-1, 1, -2, 2, 0.5, -0.5, 0.00002].map(floatToPcm16)).toEqual([
      -32768, 32767, -32768, 32767, 16383, -16384, 0,
    ]);
    const { p, frames } = collect(16000, false);
    p.process(new Float32Array(FRAME_SIZE).fill(-1));
    const f = frames()[0];
    expect(f.type === 'audioData' && f.data).toBeInstanceOf(Int16Array);
    expect(f.type === 'audioData' && f.data[0]).toBe(-32768);
  });

  it('switches mode from the next frame on, sending a partly filled frame in the new mode', () => {
    const { p, frames } = collect(16000, true);
    p.process(new Float32Array(FRAME_SIZE));
    p.process(new Float32Array(100).fill(0.5));
    p.noHighAccuracy = false;
    p.process(new Float32Array(FRAME_SIZE - 100).fill(0.5));
    const [a, b] = frames();
    expect(a.type === 'audioData' && a.data).toBeInstanceOf(Float32Array);
    expect(b.type === 'audioData' && b.data).toBeInstanceOf(Int16Array);
    expect(b.type === 'audioData' && b.data.length * 2).toBe(640);
  });

  it('sends each frame as a fresh array (the transfer does not detach its own buffer)', () => {
    const { p, frames } = collect(16000);
    p.process(new Float32Array(FRAME_SIZE * 2).fill(0.25));
    const [a, b] = frames();
    expect(a.type === 'audioData' && b.type === 'audioData' && a.data.buffer !== b.data.buffer).toBe(true);
  });

  it('flush sends the partly filled frame in the current mode, then "flushed", and starts a new frame', () => {
    const { p, out } = collect(16000, false);
    p.process(new Float32Array(100).fill(0.5));
    p.flush();
    p.flush();
    const [partial, done, again] = out;
    expect(partial.type === 'audioData' && partial.data).toEqual(new Int16Array(100).fill(16383));
    expect(done.type).toBe('flushed');
    expect(again.type).toBe('flushed');
  });
});
