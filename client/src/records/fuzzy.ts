// Approximate substring matching for the history search: the score of a field is the smallest
// edit distance between the query and any part of the field, divided by the query's length
// (0 = exact, 1 = anything), so where the match lies does not matter. Bit-parallel (Myers) for
// queries up to 31 characters, a plain dynamic programme beyond; linear in the field's length.

/** Prepares the query once; the returned function gives its best distance inside a text. */
export function substringMatcher(pattern: string): (text: string) => number {
  const m = pattern.length;
  if (m === 0) return () => 0;
  if (m > 31) return (text) => dpDistance(pattern, text);
  // One table for every UTF-16 unit: a lookup per text character, no hashing.
  const peq = new Int32Array(65536);
  for (let i = 0; i < m; i++) peq[pattern.charCodeAt(i)] |= 1 << i;
  const last = 1 << (m - 1);
  return (text) => {
    let pv = -1;
    let mv = 0;
    let score = m;
    let best = m;
    for (let j = 0; j < text.length; j++) {
      const eq = peq[text.charCodeAt(j)];
      const xv = eq | mv;
      const xh = (((eq & pv) + pv) ^ pv) | eq;
      let ph = mv | ~(xh | pv);
      let mh = pv & xh;
      if (ph & last) score++;
      else if (mh & last) score--;
      // The match may start anywhere in the text: the top row stays zero.
      ph <<= 1;
      mh <<= 1;
      pv = mh | ~(xv | ph);
      mv = ph & xv;
      if (score < best) {
        best = score;
        if (best === 0) return 0;
      }
    }
    return best;
  };
}

export function bestSubstringDistance(pattern: string, text: string): number {
  return substringMatcher(pattern)(text);
}

function dpDistance(pattern: string, text: string): number {
  const m = pattern.length;
  let prev = new Array<number>(m + 1);
  let cur = new Array<number>(m + 1);
  for (let i = 0; i <= m; i++) prev[i] = i;
  let best = m;
  for (let j = 1; j <= text.length; j++) {
    cur[0] = 0;
    const tc = text.charCodeAt(j - 1);
    for (let i = 1; i <= m; i++) {
      const cost = pattern.charCodeAt(i - 1) === tc ? 0 : 1;
      cur[i] = Math.min(prev[i - 1] + cost, prev[i] + 1, cur[i - 1] + 1);
    }
    if (cur[m] < best) best = cur[m];
    [prev, cur] = [cur, prev];
  }
  return best;
}

/**
 * Scorer in [0, 1] of a query (already lower-cased) against lower-cased fields. With `maxScore`
 * below 1 a field that cannot score that well may be answered 1 without running the matcher:
 * with at most k edits, one of k + 1 disjoint pieces of the query stands in the field unchanged
 * (pigeonhole), and the native substring search rules most fields out far faster.
 */
export function fuzzyScorer(query: string, maxScore = 1): (field: string) => number {
  const distance = substringMatcher(query);
  const pieces = maxScore < 1 ? queryPieces(query, maxEdits(query.length, maxScore)) : null;
  return (field) => {
    if (!query || field.includes(query)) return 0;
    if (pieces && !pieces.some((p) => field.includes(p))) return 1;
    return Math.min(1, distance(field) / query.length);
  };
}

/** The largest edit count d with d / m <= maxScore, found with the comparison callers use. */
function maxEdits(m: number, maxScore: number): number {
  let k = Math.min(m, Math.floor(maxScore * m) + 1);
  while (k > 0 && k / m > maxScore) k--;
  return k;
}

function queryPieces(query: string, k: number): string[] {
  const n = k + 1;
  const out: string[] = [];
  for (let i = 0; i < n; i++) {
    const piece = query.slice(Math.floor((i * query.length) / n), Math.floor(((i + 1) * query.length) / n));
    if (piece) out.push(piece);
  }
  return out;
}

export const fuzzyScore = (query: string, field: string): number => fuzzyScorer(query)(field);
