import { describe, expect, it } from 'vitest';
import { applySentenceMessage, type BuildContext, emptyTranscript, type TranscriptState } from './paragraphs';
import type { MessageHeader, SentencePayload } from './types';

const ctx: BuildContext = { from: 'en', to: 'zh', speakerDiarization: 0, now: 1000 };

type Msg = [name: string, task: string, payload: SentencePayload];

function run(msgs: Msg[], start: TranscriptState = emptyTranscript(), c = ctx): TranscriptState {
  let s = start;
  for (const [name, task_id, payload] of msgs) {
    const header: MessageHeader = { name, task_id };
    if (name === 'SilenceStopTranscription') s = { ...s, shouldStartNewLine: true };
    else s = applySentenceMessage(s, payload, header, c);
  }
  return s;
}

const words = (n: number) => Array.from({ length: n }, (_, i) => `w${i}`).join(' ');
const shape = (s: TranscriptState) => s.paragraphs.map((p) => p.originSentences.map((o) => o.sentence_id));

describe('paragraph building', () => {
  it.each<[string, Msg[], number[][]]>([
    [
      'first message, even a SentenceEnd, opens the first paragraph',
      [['SentenceEnd', 't', { sentence_id: 1, result: 'Hi.' }]],
      [[1]],
    ],
    [
      'new sentence of the same task joins',
      [
        ['SentenceBegin', 't', { sentence_id: 1, result: 'Hello' }],
        ['SentenceBegin', 't', { sentence_id: 2, result: 'again' }],
      ],
      [[1, 2]],
    ],
    [
      'silence forces a new paragraph',
      [
        ['SentenceBegin', 't', { sentence_id: 1, result: 'Hello' }],
        ['SilenceStopTranscription', 't', { sentence_id: 0 }],
        ['SentenceBegin', 't', { sentence_id: 2, result: 'again' }],
        ['SentenceBegin', 't', { sentence_id: 3, result: 'and again' }],
      ],
      [[1], [2, 3]],
    ],
    [
      'a task change opens a new paragraph',
      [
        ['SentenceBegin', 'aitranslateweb@1', { sentence_id: 1, result: 'Hello' }],
        ['SentenceBegin', 'uuid-2', { sentence_id: 1, result: 'Bonjour' }],
      ],
      [[1], [1]],
    ],
    [
      'a speaker change opens a new paragraph',
      [
        ['SentenceBegin', 't', { sentence_id: 1, result: 'Hello', speaker_id: 'a' }],
        ['SentenceBegin', 't', { sentence_id: 2, result: 'Hi', speaker_id: 'b' }],
      ],
      [[1], [2]],
    ],
    [
      'exactly 50 words joins',
      [
        ['SentenceBegin', 't', { sentence_id: 1, result: words(40) }],
        ['SentenceBegin', 't', { sentence_id: 2, result: ` ${words(10)}` }],
      ],
      [[1, 2]],
    ],
    [
      '51 words breaks',
      [
        ['SentenceBegin', 't', { sentence_id: 1, result: words(40) }],
        ['SentenceBegin', 't', { sentence_id: 2, result: ` ${words(11)}` }],
      ],
      [[1], [2]],
    ],
    [
      'an id missing from the last paragraph is a new sentence',
      [
        ['SentenceBegin', 't', { sentence_id: 1, result: 'One' }],
        ['SilenceStopTranscription', 't', { sentence_id: 0 }],
        ['SentenceBegin', 't', { sentence_id: 2, result: 'Two' }],
        ['SentenceEnd', 't', { sentence_id: 1, result: 'One again' }],
      ],
      [[1], [2, 1]],
    ],
  ])('%s', (_name, msgs, want) => {
    expect(shape(run(msgs))).toEqual(want);
  });

  it('translate 1 adds a translation entry filled only at the sentence end; translate 0 adds none', () => {
    let s = run([['SentenceBegin', 't', { sentence_id: 1, result: 'Hel', translate: 1 }]]);
    expect(s.paragraphs[0].translateSentences).toMatchObject([{ sentence_id: -1, text: '' }]);
    s = run(
      [
        [
          'TranscriptionResultChanged',
          't',
          { sentence_id: 1, result: 'Hello', translate: 1, translate_result: 'x' },
        ],
      ],
      s,
    );
    expect(s.paragraphs[0].translateSentences[0].text).toBe('');
    s = run(
      [['SentenceEnd', 't', { sentence_id: 1, result: 'Hello.', translate: 1, translate_result: '你好。' }]],
      s,
    );
    expect(s.paragraphs[0].originSentences[0]).toMatchObject({
      text: 'Hello.',
      result: '你好。',
      sentence_end: true,
    });
    expect(s.paragraphs[0].translateSentences[0]).toMatchObject({ text: '你好。', sentence_end: true });
    s = run([['SentenceEnd', 't', { sentence_id: 2, result: 'No.', translate: 0 }]], s);
    expect(s.paragraphs[0].translateSentences).toHaveLength(1);
    expect(s.paragraphs[0].originSentences[1].need_translate).toBe(0);
  });

  it('a first final translated message fills its translation at once', () => {
    const s = run([
      ['SentenceEnd', 't', { sentence_id: 7, result: 'Hi.', translate: 1, translate_result: '嗨。' }],
    ]);
    expect(s.paragraphs[0].translateSentences[0]).toMatchObject({ sentence_id: -7, text: '嗨。' });
  });

  it('sets offsets at creation, closes the previous sentence, and keeps fullText equal to all originals', () => {
    const s = run([
      ['SentenceBegin', 't', { sentence_id: 1, result: 'Hello', translate: 1 }],
      ['SentenceEnd', 't', { sentence_id: 1, result: 'Hello.', translate: 1, translate_result: 'Salut.' }],
      ['SentenceBegin', 't', { sentence_id: 2, result: 'Bye', translate: 1 }],
      ['SilenceStopTranscription', 't', { sentence_id: 0 }],
      ['SentenceBegin', 't', { sentence_id: 3, result: 'New', translate: 0 }],
    ]);
    const [p0, p1] = s.paragraphs;
    expect(p0.originSentences.map((o) => [o.start, o.end, o.sentence_end])).toEqual([
      [0, 5, true],
      [6, 9, true],
    ]);
    expect(p0.translateSentences.map((o) => [o.start, o.sentence_id])).toEqual([
      [0, -1],
      [6, -2],
    ]);
    expect(p1.originSentences[0].start).toBe(0);
    expect(s.fullText).toBe('Hello.ByeNew');
    expect(s.shouldStartNewLine).toBe(false);
  });

  it('takes languages from the message, else from the session, and copies speakers only when labels are on', () => {
    const payload: SentencePayload = {
      sentence_id: 1,
      result: 'x',
      speaker_origin_id: 's1',
      speaker_name: 'Ann',
      source_language: '',
      target_language: 'fr',
    };
    const off = run([
      ['SentenceBegin', 't', { sentence_id: 1, result: 'x' }],
      ['SentenceEnd', 't', payload],
    ]);
    expect(off.paragraphs[0].originSentences[0]).toMatchObject({ from: 'en', to: 'zh' });
    expect(off.paragraphs[0].originSentences[0].speaker_name).toBeUndefined();
    const on = run(
      [
        ['SentenceBegin', 't', { sentence_id: 1, result: 'x' }],
        ['SentenceEnd', 't', payload],
      ],
      emptyTranscript(),
      {
        ...ctx,
        speakerDiarization: 1,
      },
    );
    expect(on.paragraphs[0].originSentences[0]).toMatchObject({
      speaker_name: 'Ann',
      speaker_origin_id: 's1',
    });
    const created = run([['SentenceBegin', 't', payload]]);
    expect(created.paragraphs[0].originSentences[0].to).toBe('fr');
  });

  it('copies only the last paragraph', () => {
    const s = run([
      ['SentenceBegin', 't', { sentence_id: 1, result: 'a' }],
      ['SilenceStopTranscription', 't', { sentence_id: 0 }],
      ['SentenceBegin', 't', { sentence_id: 2, result: 'b' }],
    ]);
    const next = run([['TranscriptionResultChanged', 't', { sentence_id: 2, result: 'bb' }]], s);
    expect(next.paragraphs[0]).toBe(s.paragraphs[0]);
    expect(next.paragraphs[1]).not.toBe(s.paragraphs[1]);
    expect(s.paragraphs[1].originSentences[0].text).toBe('b');
  });
});
