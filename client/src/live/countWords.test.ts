import { describe, expect, it } from 'vitest';
import { countWords, countWordsFallback } from './countWords';

describe('countWords', () => {
  it.each([
    ['', 0],
    ['   ', 0],
    ['hello world', 2],
    ['hello, world!  again', 3],
    ['你好世界', 4],
    ['こんにちは', 5],
    ['안녕', 2],
    ['AI 模型 works', 4],
    ['-- 42 --', 0],
    ["don't stop", 3], // the apostrophe separates pieces
  ])('fallback counts %j as %i', (text, n) => {
    expect(countWordsFallback(text)).toBe(n);
  });

  it('uses word segmentation where the locale is accepted', () => {
    expect(countWords('hello, world!  again', 'en')).toBe(3);
    expect(countWords('', 'en')).toBe(0);
    // Numbers are word-like for the segmenter; the fallback skips them.
    expect(countWords('room 42', 'en')).toBe(2);
  });
});
