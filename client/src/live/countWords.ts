// Word count used to cap live paragraphs. Unicode word segmentation where the platform has it
// for the locale; otherwise CJK/kana/Hangul characters count one each and the remaining text
// counts one per letter-bearing piece between separators.

const segmenters = new Map<string, Intl.Segmenter | null>();

function segmenterFor(locale: string): Intl.Segmenter | null {
  const cached = segmenters.get(locale);
  if (cached !== undefined) return cached;
  let seg: Intl.Segmenter | null = null;
  try {
    if (typeof Intl !== 'undefined' && typeof Intl.Segmenter === 'function') {
      if (Intl.Segmenter.supportedLocalesOf([locale]).length > 0) {
        seg = new Intl.Segmenter(locale, { granularity: 'word' });
      }
    }
  } catch {
    seg = null;
  }
  segmenters.set(locale, seg);
  return seg;
}

const CJK_CHAR =
  /[\u4E00-\u9FFF\u3400-\u4DBF\uF900-\uFAFF\u3040-\u309F\u30A0-\u30FF\uAC00-\uD7AF\u1100-\u11FF\u3130-\u318F]/g;
const SEPARATORS = /[\s\p{P}\p{S}]+/u;
const LETTER = /\p{L}/u;

export function countWordsFallback(text: string): number {
  if (!text?.trim()) return 0;
  const cjk = text.match(CJK_CHAR)?.length ?? 0;
  const rest = text.replace(CJK_CHAR, ' ').trim();
  let words = 0;
  if (rest) {
    for (const piece of rest.split(SEPARATORS)) {
      if (LETTER.test(piece)) words++;
    }
  }
  return cjk + words;
}

export function countWords(text: string, locale: string): number {
  if (!text?.trim()) return 0;
  const seg = segmenterFor(locale);
  if (!seg) return countWordsFallback(text);
  let n = 0;
  for (const s of seg.segment(text)) {
    if (s.isWordLike) n++;
  }
  return n;
}
