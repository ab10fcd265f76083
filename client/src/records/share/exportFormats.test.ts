import { describe, expect, it } from 'vitest';
import {
  type ExportParagraph,
  type ExportSentence,
  escapeMarkdown,
  subtitleTime,
  toMarkdown,
  toSrt,
  toVtt,
} from './exportFormats';

let nextId = 1;
const sentence = (
  text: string,
  begin: number,
  end: number,
  extra: Partial<ExportSentence> = {},
): ExportSentence => ({
  sentence_id: nextId++,
  text,
  begin_at: begin,
  end_at: end,
  ...extra,
});
/** A paragraph whose translations mirror its sentences (negated numbers), as the record view builds them. */
const para = (origin: ExportSentence[], translations: string[] = []): ExportParagraph => ({
  originSentences: origin,
  translateSentences: origin.map((s, i) => ({
    ...s,
    sentence_id: -s.sentence_id,
    text: translations[i] ?? '',
  })),
});

const meeting = () => [
  para(
    [
      sentence('Hello everyone.', 1_000, 2_500, { speaker_origin_name: 'Speaker 1', speaker_name: 'Ann' }),
      sentence('Line\none.', 3_000, 4_000),
    ],
    ['Bonjour à tous.', ''],
  ),
  para(
    [sentence('Two < three & more.', 3_725_004, 3_726_999, { speaker_origin_name: 'Speaker 2' })],
    ['Deux.'],
  ),
];

describe('subtitles', () => {
  it.each([
    [0, ',', '00:00:00,000'],
    [59_999, ',', '00:00:59,999'],
    [3_599_999, '.', '00:59:59.999'],
    [3_600_000, '.', '01:00:00.000'],
    [3_725_004, ',', '01:02:05,004'],
    [360_000_000, '.', '100:00:00.000'],
  ] as const)('%i ms is %s%s', (ms, sep, text) => {
    expect(subtitleTime(ms, sep)).toBe(text);
  });

  it('writes one numbered SRT cue per sentence, translation below the original', () => {
    expect(toSrt(meeting(), { bilingual: true })).toBe(
      [
        '1\n00:00:01,000 --> 00:00:02,500\nHello everyone.\nBonjour à tous.\n',
        '2\n00:00:03,000 --> 00:00:04,000\nLine one.\n',
        '3\n01:02:05,004 --> 01:02:06,999\nTwo < three & more.\nDeux.\n',
      ].join('\n'),
    );
  });

  it('writes WebVTT with escaped cue text, original lines only when asked', () => {
    expect(toVtt(meeting(), { bilingual: false })).toBe(
      [
        'WEBVTT\n',
        '00:00:01.000 --> 00:00:02.500\nHello everyone.\n',
        '00:00:03.000 --> 00:00:04.000\nLine one.\n',
        '01:02:05.004 --> 01:02:06.999\nTwo &lt; three &amp; more.\n',
      ].join('\n'),
    );
  });

  it('skips empty sentences and never lets a cue end before it starts', () => {
    const srt = toSrt([para([sentence('  ', 0, 10), sentence('Backwards.', 5_000, 4_000)])], {
      bilingual: true,
    });
    expect(srt).toBe('1\n00:00:05,000 --> 00:00:05,000\nBackwards.\n');
    expect(toVtt([], { bilingual: true })).toBe('WEBVTT\n');
  });
});

describe('markdown', () => {
  const labels = { summary: 'Summary', actionItems: 'Action items', transcript: 'Transcription' };

  it('has title, date, summary, action items as tasks and the transcript with speakers and times', () => {
    const md = toMarkdown({
      title: 'Weekly *sync*',
      dateLine: '2025-05-06 07:08 · 00:10:00',
      summary: '## Topics\n- budget\n',
      actions: [{ task: 'Send the report', done: true }, { task: 'Book [room]' }],
      paragraphs: meeting(),
      timestamp: true,
      labels,
    });
    expect(md).toBe(
      `${[
        '# Weekly \\*sync\\*',
        '2025-05-06 07:08 · 00:10:00',
        '## Summary',
        '## Topics\n- budget',
        '## Action items',
        '- [x] Send the report\n- [ ] Book \\[room\\]',
        '## Transcription',
        '**Ann** · 00:01',
        'Hello everyone. Line one.',
        '> Bonjour à tous.',
        '**Speaker 2** · 62:05',
        'Two \\< three & more.',
        '> Deux.',
      ].join('\n\n')}\n`,
    );
  });

  it('leaves out what the record does not have', () => {
    const md = toMarkdown({
      title: 'T',
      dateLine: 'd',
      paragraphs: [para([sentence('Only text.', 0, 1)])],
      timestamp: false,
      labels,
    });
    expect(md).toBe('# T\n\nd\n\n## Transcription\n\nOnly text.\n');
  });

  it('puts no spaces between sentences of a language written without them', () => {
    const zh = { from: 'zh', to: 'en' };
    const md = toMarkdown({
      title: 'T',
      dateLine: 'd',
      paragraphs: [para([sentence('你好。', 0, 1, zh), sentence('谢谢。', 1, 2, zh)], ['Hello.', 'Thanks.'])],
      timestamp: false,
      labels,
    });
    expect(md).toBe('# T\n\nd\n\n## Transcription\n\n你好。谢谢。\n\n> Hello. Thanks.\n');
  });

  it.each([
    ['1. not a list', '1\\. not a list'],
    ['- not a list', '\\- not a list'],
    ['# not a heading', '\\# not a heading'],
    ['a_b `c` <b>', 'a\\_b \\`c\\` \\<b\\>'],
  ])('escapes %j', (raw, escaped) => {
    expect(escapeMarkdown(raw)).toBe(escaped);
  });
});
