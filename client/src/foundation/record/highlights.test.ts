import { describe, expect, it } from 'vitest';
import {
  excludeHighlights,
  getRanges,
  isIntervalCoveredByCombination,
  mergeHighlights,
  type Range,
  rangesToString,
} from './highlights';

describe('highlight range helpers', () => {
  it('parses and writes the flat string form', () => {
    expect(getRanges('')).toEqual([]);
    expect(getRanges(undefined)).toEqual([]);
    expect(getRanges('3,8,12,20')).toEqual([
      [3, 8],
      [12, 20],
    ]);
    expect(
      rangesToString([
        [3, 8],
        [12, 20],
      ]),
    ).toBe('3,8,12,20');
  });

  it.each<[Range[], Range, Range[]]>([
    [[[0, 5]], [5, 8], [[0, 8]]],
    [
      [[0, 5]],
      [6, 8],
      [
        [0, 5],
        [6, 8],
      ],
    ],
    [
      [[10, 20]],
      [0, 3],
      [
        [0, 3],
        [10, 20],
      ],
    ],
    [
      [
        [0, 4],
        [6, 9],
      ],
      [3, 7],
      [[0, 9]],
    ],
    [[[2, 10]], [3, 4], [[2, 10]]],
    [[], [1, 2], [[1, 2]]],
  ])('merge %j + %j', (ranges, added, want) => {
    expect(mergeHighlights(ranges, added)).toEqual(want);
  });

  it.each<[Range[], Range, Range[]]>([
    [
      [
        [2, 5],
        [10, 20],
      ],
      [2, 5],
      [[10, 20]],
    ],
    [
      [[0, 10]],
      [3, 4],
      [
        [0, 3],
        [4, 10],
      ],
    ],
    [[[0, 10]], [0, 10], []],
    [
      [
        [0, 5],
        [8, 12],
      ],
      [4, 9],
      [
        [0, 4],
        [9, 12],
      ],
    ],
    [[[5, 8]], [0, 5], [[5, 8]]],
  ])('exclude from %j the range %j', (ranges, removed, want) => {
    expect(excludeHighlights(ranges, removed)).toEqual(want);
  });

  it.each<[Range, Range[], boolean]>([
    [
      [2, 9],
      [
        [0, 4],
        [4, 9],
      ],
      true,
    ],
    [
      [2, 9],
      [
        [0, 4],
        [5, 9],
      ],
      false,
    ],
    [
      [2, 9],
      [
        [4, 9],
        [0, 4],
      ],
      true,
    ],
    [[3, 3], [[0, 4]], true],
    [[4, 4], [[0, 4]], false],
    [[0, 10], [], false],
  ])('coverage of %j by %j', (interval, ranges, want) => {
    expect(isIntervalCoveredByCombination(interval, ranges)).toBe(want);
  });
});
