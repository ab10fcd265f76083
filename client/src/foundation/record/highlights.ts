// Highlight ranges: half-open [start, end) offsets in UTF-16 code units of one sentence's text,
// stored as one flat comma-separated list of numbers.

export type Range = [number, number];

export function getRanges(value: string | null | undefined): Range[] {
  if (!value) return [];
  const nums = value.split(',').map((s) => Number(s.trim()));
  const out: Range[] = [];
  for (let i = 0; i + 1 < nums.length; i += 2) {
    if (Number.isFinite(nums[i]) && Number.isFinite(nums[i + 1])) out.push([nums[i], nums[i + 1]]);
  }
  return out;
}

export function rangesToString(ranges: Range[]): string {
  return ranges.map(([a, b]) => `${a},${b}`).join(',');
}

export function mergeHighlights(ranges: Range[], added: Range): Range[] {
  const all = [...ranges, added].map((r) => [r[0], r[1]] as Range).sort((x, y) => x[0] - y[0]);
  const out: Range[] = [];
  let cur = all[0];
  for (let i = 1; i < all.length; i++) {
    const next = all[i];
    if (next[0] <= cur[1]) {
      cur = [cur[0], Math.max(cur[1], next[1])];
    } else {
      out.push(cur);
      cur = next;
    }
  }
  out.push(cur);
  return out;
}

export function excludeHighlights(ranges: Range[], removed: Range): Range[] {
  const [s, e] = removed;
  const out: Range[] = [];
  for (const [a, b] of ranges) {
    if (s > b || a >= e) {
      out.push([a, b]);
      continue;
    }
    if (s > a) out.push([a, s]);
    if (b > e) out.push([e, b]);
  }
  return out;
}

/** Whether the ranges together cover [s, e] without a gap. Sorts `ranges` in place. */
export function isIntervalCoveredByCombination(interval: Range, ranges: Range[]): boolean {
  const [s, e] = interval;
  ranges.sort((x, y) => x[0] - y[0]);
  let frontier = s;
  for (const [a, b] of ranges) {
    if (a <= frontier && b > frontier) {
      frontier = b;
      if (frontier >= e) return true;
    }
  }
  return false;
}
