import { describe, expect, it } from 'vitest';
import {
  applySpeakerChange,
  BindType,
  badgeOf,
  bindTargets,
  bindTypeFor,
  namedId,
  removeSpeaker,
  type SpeakerSentence,
  sentenceParams,
} from './rules';

interface S extends SpeakerSentence {
  text: string;
}

const ann = { speaker_id: '7', speaker_name: 'Ann', speaker_abbr: 'A', speaker_color: '#f00' };
const bob = { speaker_id: '8', speaker_name: 'Bob', speaker_abbr: 'B', speaker_color: '#0f0' };
const cyd = { speaker_id: '9', speaker_name: 'Cyd', speaker_abbr: 'C', speaker_color: '#00f' };

/** Paragraphs written as "task:number:detected[:named]" per sentence. */
function transcript(...paragraphs: string[][]) {
  const named: Record<string, object> = { ann, bob, cyd };
  return paragraphs.map((p) => ({
    originSentences: p.map((code): S => {
      const [task, n, origin, name] = code.split(':');
      return {
        sentence_id: Number(n),
        task_id: task,
        text: code,
        speaker_origin_id: origin,
        speaker_origin_name: `Speaker ${origin}`,
        ...(name ? named[name] : {}),
      };
    }),
  }));
}

const names = (ps: { originSentences: S[] }[]) =>
  ps.map((p) => p.originSentences.map((s) => s.speaker_name ?? '-'));

describe('which sentences a naming sends', () => {
  const record = transcript(['a:1:x', 'a:2:x'], ['a:3:y'], ['a:4:x:bob', 'a:5:x'], ['b:1:x', 'b:2:y']);

  it.each([
    // A detected speaker without a name: every unnamed sentence of that speaker in the record,
    // across tasks, but not the one the user already named Bob.
    [0, 'a:1,a:2,a:5,b:1'],
    [1, 'a:3,b:2'],
    // A named paragraph: only its own sentences.
    [2, 'a:4,a:5'],
  ])('paragraph %i sends %s', (index, expected) => {
    const got = bindTargets(record, index).map((s) => `${s.task_id}:${s.sentence_id}`);
    expect(got.join(',')).toBe(expected);
  });

  it('names sentences by number and task, since numbers repeat across tasks', () => {
    expect(sentenceParams(bindTargets(record, 0))).toEqual({ sentence_id: '1,2,5,1', task_id: 'a,a,a,b' });
  });

  it.each([
    ['an unnamed paragraph, stored scope 3', 0, '3', BindType.CURRENT_SENTENCE],
    ['a named paragraph, stored scope 3', 2, '3', BindType.CURRENT_SESSION_ALL],
    ['a named paragraph, stored scope 2', 2, '2', BindType.CURRENT_SENTENCE],
  ] as const)('bind type of %s', (_, index, scope, type) => {
    expect(bindTypeFor(record[index], scope)).toBe(type);
  });
});

describe('the transcript after a speaker action', () => {
  const start = () =>
    transcript(['a:1:x', 'a:2:x'], ['a:3:y:ann'], ['a:4:x:ann', 'a:5:x'], ['b:1:x:bob'], ['b:2:y:ann']);

  it('a first naming names the unnamed sentences of the detected speaker only', () => {
    const out = applySpeakerChange(start(), {
      paragraphIndex: 0,
      bind_type: 'current',
      speakerInfo: cyd,
      speaker_origin_id: 'x',
    });
    expect(names(out)).toEqual([['Cyd', 'Cyd'], ['Ann'], ['Ann', 'Cyd'], ['Bob'], ['Ann']]);
  });

  it('scope "all" renames the paragraph and every sentence with its previous name', () => {
    const out = applySpeakerChange(start(), {
      paragraphIndex: 1,
      bind_type: 'all',
      pre_speaker_id: '7',
      speakerInfo: cyd,
    });
    expect(names(out)).toEqual([['-', '-'], ['Cyd'], ['Cyd', '-'], ['Bob'], ['Cyd']]);
  });

  it('scope "current" renames the paragraph only', () => {
    const out = applySpeakerChange(start(), {
      paragraphIndex: 4,
      bind_type: 'current',
      pre_speaker_id: '7',
      speakerInfo: bob,
    });
    expect(names(out)).toEqual([['-', '-'], ['Ann'], ['Ann', '-'], ['Bob'], ['Bob']]);
  });

  it('Untag removes the name from the paragraph only, whatever the scope', () => {
    const out = applySpeakerChange(start(), { paragraphIndex: 2, bind_type: 'all', pre_speaker_id: '7' });
    expect(names(out)).toEqual([['-', '-'], ['Ann'], ['-', '-'], ['Bob'], ['Ann']]);
    expect(out[2].originSentences[0]).not.toHaveProperty('speaker_color');
  });

  it('deleting a speaker removes it everywhere and keeps untouched paragraphs as they were', () => {
    const before = start();
    const out = removeSpeaker(before, '7');
    expect(names(out)).toEqual([['-', '-'], ['-'], ['-', '-'], ['Bob'], ['-']]);
    expect(out[0]).toBe(before[0]);
    expect(out[3]).toBe(before[3]);
  });
});

describe('the badge', () => {
  it.each([
    [{}, null],
    [{ speaker_origin_id: '' }, null],
    [
      { speaker_origin_id: 's1' },
      {
        originId: 's1',
        originName: '',
        originAbbr: '',
        originColor: '#06f',
        id: '',
        name: '',
        abbr: '',
        color: '',
      },
    ],
    [
      { speaker_origin_id: 's1', speaker_origin_color: '#123', ...ann },
      {
        originId: 's1',
        originName: '',
        originAbbr: '',
        originColor: '#123',
        id: '7',
        name: 'Ann',
        abbr: 'A',
        color: '#f00',
      },
    ],
  ])('of %j', (s, badge) => {
    expect(badgeOf(s)).toEqual(badge);
  });

  it('reads a numeric speaker id as text', () => {
    expect(namedId({ speaker_id: 12 })).toBe('12');
    expect(namedId({ speaker_id: null })).toBe('');
  });
});
