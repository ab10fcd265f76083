import { describe, expect, it } from 'vitest';
import { contrastOnWhite, readableOnWhite } from './contrast';

const rgb = (h: string) =>
  [1, 3, 5].map((i) => Number.parseInt(h.slice(i, i + 2), 16)) as [number, number, number];

describe('readableOnWhite', () => {
  it.each(['#ff6600', '#f0f', '#ffd400', '#00c2ff', '#ffffff'])(
    '%s is darkened to 4.5:1, no further',
    (c) => {
      const out = readableOnWhite(c);
      expect(contrastOnWhite(rgb(out))).toBeGreaterThanOrEqual(4.5);
      // Only just: one step lighter would not read.
      expect(
        contrastOnWhite(rgb(out).map((x) => Math.min(255, x / 0.97)) as [number, number, number]),
      ).toBeLessThan(4.6);
    },
  );

  it('keeps the hue: the channels keep their proportions', () => {
    const [r, g, b] = rgb(readableOnWhite('#ff6600'));
    expect(b).toBe(0);
    expect(g / r).toBeCloseTo(0x66 / 0xff, 1);
  });

  it.each(['#1d4ed8', '#000', 'rebeccapurple', '', 'rgb(255, 0, 0)'])('%s comes back unchanged', (c) => {
    expect(readableOnWhite(c)).toBe(c);
  });
});
