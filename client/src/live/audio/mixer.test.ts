import { describe, expect, it } from 'vitest';
import { FRAME_SAMPLES, FrameMixer, JITTER_SAMPLES, LIMIT, type MixerInput, toPcm16 } from './mixer';

const frame = (v: number | ((i: number) => number)) =>
  Float32Array.from({ length: FRAME_SAMPLES }, (_, i) => (typeof v === 'number' ? v : v(i)));

function mixer(inputs: MixerInput[] = ['microphone', 'system']) {
  const out: Float32Array[] = [];
  const m = new FrameMixer(inputs, (f) => out.push(f));
  return { m, out };
}

describe('FrameMixer', () => {
  // Frame k of the microphone holds (k+1)/100 and of the system (k+1)/1000, so a wrong pairing
  // shows in every sample.
  it.each([
    ['alternating', ['m', 's', 'm', 's', 'm', 's', 'm', 's']],
    ['system first by 60 ms', ['s', 's', 's', 'm', 'm', 's', 'm', 'm']],
    ['microphone first by 60 ms', ['m', 'm', 'm', 's', 's', 'm', 's', 's']],
    ['bursts', ['s', 'm', 'm', 'm', 's', 's', 's', 'm']],
  ])('pairs the n-th frame of each input sample by sample (%s)', (_, order) => {
    const { m, out } = mixer();
    const next = { m: 0, s: 0 };
    for (const who of order as ('m' | 's')[]) {
      const k = next[who]++;
      m.push(who === 'm' ? 'microphone' : 'system', frame(who === 'm' ? (k + 1) / 100 : (k + 1) / 1000));
    }
    expect(out).toHaveLength(4);
    out.forEach((f, k) => {
      expect(f).toHaveLength(FRAME_SAMPLES);
      for (const v of f) expect(v).toBeCloseTo((k + 1) * 0.011, 6);
    });
  });

  it('goes on without an input that stays away, and takes it back aligned when it returns', () => {
    const { m, out } = mixer();
    const waitFrames = (FRAME_SAMPLES + JITTER_SAMPLES) / FRAME_SAMPLES;
    for (let k = 0; k < waitFrames - 1; k++) m.push('microphone', frame(0.1));
    expect(out).toHaveLength(0); // still within the jitter buffer
    m.push('microphone', frame(0.1));
    expect(out).toHaveLength(waitFrames); // the microphone alone, everything it had
    m.push('microphone', frame(0.1));
    expect(out).toHaveLength(waitFrames + 1); // no more waiting while the system is away
    for (const f of out) expect(f[0]).toBeCloseTo(0.1, 6);

    m.push('system', frame(0.2));
    expect(out).toHaveLength(waitFrames + 1); // waits for the microphone's next frame
    m.push('microphone', frame(0.1));
    expect(out).toHaveLength(waitFrames + 2);
    expect(out.at(-1)?.[0]).toBeCloseTo(0.3, 6);
  });

  it('limits loud sums instead of wrapping them, and recovers its gain', () => {
    const { m, out } = mixer();
    const sine = (k: number) => (i: number) =>
      0.9 * Math.sin((2 * Math.PI * 440 * (k * FRAME_SAMPLES + i)) / 16000);
    for (let k = 0; k < 25; k++) {
      m.push('microphone', frame(sine(k)));
      m.push('system', frame(sine(k)));
    }
    let peak = 0;
    for (const [k, f] of out.entries()) {
      const want = frame(sine(k));
      for (let i = 0; i < f.length; i++) {
        peak = Math.max(peak, Math.abs(f[i]));
        // Same sign as the true sum: no wrap-around.
        if (Math.abs(want[i]) > 0.01) expect(Math.sign(f[i])).toBe(Math.sign(want[i]));
      }
    }
    expect(peak).toBeLessThanOrEqual(LIMIT + 1e-6);
    expect(peak).toBeGreaterThan(0.9);
    // Quiet audio afterwards comes back at (nearly) its own level within half a second.
    for (let k = 0; k < 25; k++) {
      m.push('microphone', frame(0.05));
      m.push('system', frame(0.05));
    }
    expect(out.at(-1)?.[FRAME_SAMPLES - 1]).toBeCloseTo(0.1, 3);
  });

  it('keeps silence silent and 16-bit input exact', () => {
    const { m, out } = mixer(['system']);
    m.push('system', new Int16Array(FRAME_SAMPLES));
    const edges = Int16Array.from(
      { length: FRAME_SAMPLES },
      (_, i) => [-32768, 32767, -1, 1, 0, 12345][i % 6],
    );
    m.push('system', edges);
    expect(out).toHaveLength(2);
    expect(toPcm16(out[0])).toEqual(new Int16Array(FRAME_SAMPLES));
    expect(toPcm16(out[1])).toEqual(edges);
  });

  it('flush hands over what is left, the last frame short', () => {
    const { m, out } = mixer();
    m.push(
      'microphone',
      Float32Array.from({ length: 100 }, () => 0.5),
    );
    m.push('system', frame(0.25));
    m.push(
      'system',
      Float32Array.from({ length: 40 }, () => 0.25),
    );
    expect(out).toHaveLength(0);
    m.flush();
    expect(out.map((f) => f.length)).toEqual([FRAME_SAMPLES, 40]);
    expect(out[0][99]).toBeCloseTo(0.75, 6);
    expect(out[0][100]).toBeCloseTo(0.25, 6);
    m.flush();
    expect(out).toHaveLength(2);
  });
});
