import { describe, expect, it } from 'vitest';
import { bestSubstringDistance, fuzzyScore, fuzzyScorer } from './fuzzy';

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

  it('with a bound, answers every field within it exactly as the unbounded scorer does', () => {
    // Random queries and fields over a small alphabet, so near misses around the bound are common.
    let seed = 12345;
    const rand = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const word = (len: number) => Array.from({ length: len }, () => 'abcd'[rand(4)]).join('');
    let within = 0;
    for (let i = 0; i < 200; i++) {
      const q = word(1 + rand(12));
      const exact = fuzzyScorer(q);
      const bounded = fuzzyScorer(q, 0.3);
      for (let j = 0; j < 20; j++) {
        const f = word(rand(40));
        const e = exact(f);
        if (e <= 0.3) {
          within++;
          expect(bounded(f), `${q} in ${f}`).toBe(e);
        } else expect(bounded(f), `${q} in ${f}`).toBeGreaterThan(0.3);
      }
    }
    expect(within).toBeGreaterThan(300);
  });
});
