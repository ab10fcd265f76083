import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { catalogues } from './catalogues';

// Code point ranges of the faces the client ships.
// (Tests run from the client folder.)
const css = readFileSync('src/fonts.css', 'utf8');
const ranges = [...css.matchAll(/unicode-range:([^;]+);/g)].flatMap((m) =>
  m[1].split(',').map((range) => {
    const [from, to = from] = range.trim().slice(2).split('-');
    return [Number.parseInt(from, 16), Number.parseInt(to, 16)] as const;
  }),
);
const shipped = (c: number) => ranges.some(([from, to]) => c >= from && c <= to);
const isCjk = (c: number) => (c >= 0x3000 && c <= 0x9fff) || (c >= 0xff00 && c <= 0xffef);

/** Characters of a catalogue's texts that no shipped face draws (the unshown flag names aside). */
function uncovered(lang: string, alsoAllowed: (c: number) => boolean = () => false): string[] {
  const missing = new Set<string>();
  for (const [group, keys] of Object.entries(catalogues[lang])) {
    if (group === 'LanguageSwitcher') continue;
    for (const text of Object.values(keys)) {
      for (const ch of text) {
        const c = ch.codePointAt(0) ?? 0;
        if (!shipped(c) && !alsoAllowed(c)) missing.add(ch);
      }
    }
  }
  return [...missing];
}

describe('shipped fonts', () => {
  it('declare the Latin, Cyrillic, Arabic and Devanagari faces', () => {
    expect(ranges.length).toBeGreaterThanOrEqual(5);
    for (const family of ['Inter Variable', 'Noto Sans Arabic Variable', 'Noto Sans Devanagari Variable']) {
      expect(css).toContain(`font-family: "${family}"`);
    }
  });

  it.each(['en', 'fr', 'ru', 'sw', 'ar', 'hi'])('draw every character of the %s texts', (lang) => {
    expect(uncovered(lang)).toEqual([]);
  });

  it('leave only CJK characters of the zh texts to the system font', () => {
    expect(uncovered('zh', isCjk)).toEqual([]);
  });
});
