import dayjs from 'dayjs';
import { describe, expect, it } from 'vitest';
import {
  downloadFileName,
  MAX_NAME_BYTES,
  paragraphStamp,
  recordFileName,
  safeFileName,
  type TranscriptParagraph,
  transcriptText,
} from './transcript';

const p = (begin: number, origin: string[], translation: string[]): TranscriptParagraph => ({
  originSentences: origin.map((text, i) => ({ text, begin_at: begin + i * 1000 })),
  translateSentences: translation.map((text, i) => ({ text, begin_at: begin + i * 1000 })),
});

describe('transcript text', () => {
  it.each([
    [0, '00:00'],
    [999, '00:00'],
    [61_500, '01:01'],
    [7_503_000, '125:03'],
    [-5, '00:00'],
  ])('stamps a paragraph beginning at %i ms as %s', (ms, stamp) => {
    expect(paragraphStamp(ms)).toBe(stamp);
  });

  it('puts no spaces between Chinese sentences, and spaces in the translation line', () => {
    const zh = [p(0, ['你好。', '早上好。'], ['Hello. ', 'Good morning. '])];
    expect(transcriptText(zh, { timestamp: false, from: 'zh', to: 'en' })).toBe(
      '你好。早上好。\nHello. Good morning. \n\n',
    );
  });

  it.each<[string, TranscriptParagraph[], boolean, string]>([
    ['no paragraphs', [], true, ''],
    [
      'origin and translation',
      [p(0, ['Hello.', 'Bye.'], ['Bonjour.', 'Salut.'])],
      false,
      'Hello. Bye. \nBonjour. Salut. \n\n',
    ],
    [
      'a sentence without translation leaves its space',
      [p(0, ['A.', 'B.'], ['', 'b.'])],
      false,
      'A. B. \n b. \n\n',
    ],
    [
      'sentences that end with their own space get no second one',
      [p(0, ['Hello world. ', 'Good morning everyone. '], ['Hola mundo. ', ''])],
      false,
      'Hello world. Good morning everyone. \nHola mundo.  \n\n',
    ],
    [
      'stamps from the first origin sentence, minutes past an hour',
      [p(7_503_000, ['Late.'], ['Tard.']), p(1_000, ['Early.'], [''])],
      true,
      '125:03\nLate. \nTard. \n\n00:01\nEarly. \n \n\n',
    ],
  ])('%s', (_, paragraphs, timestamp, expected) => {
    expect(transcriptText(paragraphs, { timestamp })).toBe(expected);
  });
});

describe('file names', () => {
  it('uses the title as stored, else the creation time', () => {
    expect(recordFileName({ title: '2025-01-02 03:04', create_time: 0 })).toBe('2025-01-02 03:04');
    const at = new Date(2025, 4, 6, 7, 8).getTime();
    expect(recordFileName({ title: '', create_time: at })).toBe('2025-05-06 07:08');
    expect(recordFileName({ create_time: String(at) })).toBe(dayjs(at).format('YYYY-MM-DD HH:mm'));
  });

  it.each([
    ['Weekly sync', 'Weekly sync.txt'],
    ['../../x', '_.._x.txt'],
    ['a/b:c', 'a_b_c.txt'],
    ['a\\b*c?d"e<f>g|h', 'a_b_c_d_e_f_g_h.txt'],
    ['line\nbreak\ttab\u0000nul', 'line_break_tab_nul.txt'],
    ['...hidden', 'hidden.txt'],
    ['  .trailing dots...  ', 'trailing dots.txt'],
    ['', 'transcription.txt'],
    ['...', 'transcription.txt'],
    ['会议纪要', '会议纪要.txt'],
  ])('%j saves as %j', (title, name) => {
    expect(downloadFileName(title, '.txt')).toBe(name);
  });

  it('caps long titles by bytes without cutting a character', () => {
    const ascii = safeFileName('x'.repeat(300));
    expect(ascii).toBe('x'.repeat(MAX_NAME_BYTES));
    // Three bytes each: 66 whole characters fit in 200 bytes.
    const cjk = safeFileName('会'.repeat(300));
    expect(cjk).toBe('会'.repeat(66));
    // Four bytes each (a surrogate pair in the page): never half of one.
    const emoji = safeFileName('😀'.repeat(100));
    expect(emoji).toBe('😀'.repeat(50));
    expect(new TextEncoder().encode(downloadFileName('é'.repeat(300), '.md')).length).toBeLessThanOrEqual(
      255,
    );
  });
});
