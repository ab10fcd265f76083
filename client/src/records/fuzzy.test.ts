import { describe, expect, it } from 'vitest';
import { bestSubstringDistance, fuzzyScore } from './fuzzy';

/** Reference: plain dynamic programme over all substrings. */
function reference(p: string, t: string): number {
  let best = p.length;
  for (let s = 0; s <= t.length; s++) {
    let prev = Array.from({ length: p.length + 1 }, (_, i) => i);
    best = Math.min(best, prev[p.length]);
    for (let j = s; j < t.length; j++) {
      const cur = [j - s + 1];
      for (let i = 1; i <= p.length; i++) {
        cur[i] = Math.min(prev[i - 1] + (p[i - 1] === t[j] ? 0 : 1), prev[i] + 1, cur[i - 1] + 1);
      }
      best = Math.min(best, cur[p.length]);
      prev = cur;
    }
  }
  return best;
}

describe('fuzzy matching', () => {
  it.each([
    ['roadm', 'the roadmap review'],
    ['raodmap', 'roadmap'],
    ['budget', 'budgte talk'],
    ['xyz', 'abc'],
    ['meeting', ''],
    ['a', 'bbbab'],
    ['kitten', 'sitting'],
    [
      'this query is definitely longer than thirty-one chars',
      'a this quer is definitly longer than thirty one chars b',
    ],
  ])('distance of %j inside %j matches the reference', (p, t) => {
    expect(bestSubstringDistance(p, t)).toBe(reference(p, t));
  });

  it('scores by errors per query character, regardless of position', () => {
    expect(fuzzyScore('budget', `${'x'.repeat(500)} budget`)).toBe(0);
    expect(fuzzyScore('roadmap', 'the raodmap')).toBeCloseTo(2 / 7);
    expect(fuzzyScore('zzzz', 'budget')).toBe(1);
  });
});
