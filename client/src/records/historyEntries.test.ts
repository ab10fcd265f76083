import { describe, expect, it } from 'vitest';
import { formatTitleIfDateTime } from '@/foundation/record/format';
import type { Record } from '@/foundation/record/types';
import {
  buildEntries,
  groupByDay,
  highlightCount,
  markTerms,
  searchEntries,
  searchTerms,
} from './historyEntries';

const day = (iso: string) => new Date(iso).getTime();

describe('history entries', () => {
  it('formats titles that are UTC date-times, and nothing else', () => {
    const local = new Date(Date.UTC(2025, 5, 25, 2, 0, 0));
    const pad = (n: number) => String(n).padStart(2, '0');
    const want = `${local.getFullYear()}-${pad(local.getMonth() + 1)}-${pad(local.getDate())} ${pad(local.getHours())}:${pad(local.getMinutes())}`;
    expect(formatTitleIfDateTime('2025-06-25 02:00:00')).toBe(want);
    expect(formatTitleIfDateTime('2025-06-25 02:00')).toBe(want);
    expect(formatTitleIfDateTime('2025-06-25 02:00 standup')).toBe('2025-06-25 02:00 standup');
    expect(formatTitleIfDateTime('2025-02-30 02:00')).toBe('2025-02-30 02:00');
    expect(formatTitleIfDateTime('Weekly sync')).toBe('Weekly sync');
    expect(formatTitleIfDateTime('')).toBe('');
  });

  it('builds entries: title fallback, summary fallback, highlight count, file entries without a record', () => {
    const records: Record[] = [
      {
        id: 2,
        parent_id: 'trans_b',
        title: '',
        create_time: day('2025-06-25T10:00:00'),
        result: 'raw text',
        result_highlight: '0,4,10,15',
        duration: 65,
      },
      {
        id: 1,
        parent_id: 'trans_a',
        title: 'Named',
        create_time: day('2025-06-24T10:00:00'),
        summary: 'sum',
        ext_detail: { src: 'media_transcription' },
      },
    ];
    const entries = buildEntries(records, [
      { id: 9, parent_id: 'trans_a', name: 'dup.mp3', create_time: day('2025-06-26T10:00:00') },
      { id: 8, name: 'new.mp3', create_time: day('2025-06-26T10:00:00') },
    ]);
    expect(entries.map((e) => e.id)).toEqual(['8', 'trans_b', 'trans_a']);
    expect(entries[1]).toMatchObject({
      title: '2025-06-25 10:00',
      summary: 'raw text',
      highlightCount: 2,
      duration: '00:01:05',
    });
    expect(entries[2]).toMatchObject({ summary: 'sum', isFile: true });
    expect(highlightCount('')).toBe(0);
  });

  it('searches fuzzily over title, summary and date, ignoring location', () => {
    const entries = buildEntries([
      {
        id: 1,
        parent_id: 'a',
        title: 'Budget review',
        create_time: day('2025-06-25T10:00:00'),
        summary: `${'long text '.repeat(20)}quarterly numbers`,
      },
      { id: 2, parent_id: 'b', title: 'Team lunch', create_time: day('2025-06-24T10:00:00') },
    ]);
    expect(searchEntries(entries, 'quarterly').map((r) => r.entry.id)).toEqual(['a']);
    expect([...searchEntries(entries, 'quarterly')[0].matched]).toEqual(['summary']);
    expect(searchEntries(entries, 'zzzzqqq')).toEqual([]);
    expect(searchEntries(entries, '  ')).toHaveLength(2);
  });

  it('marks every query word and the whole query, case-insensitively and literally', () => {
    expect(searchTerms(' team  lunch ')).toEqual(['team  lunch', 'lunch', 'team']);
    expect(markTerms('Team Lunch (a+b)', ['lunch', '(a+b)'])).toEqual([
      { text: 'Team ', mark: false },
      { text: 'Lunch', mark: true },
      { text: ' ', mark: false },
      { text: '(a+b)', mark: true },
    ]);
  });

  it('groups by local day with Today first', () => {
    const now = day('2025-06-25T15:00:00');
    const groups = groupByDay(
      [
        day('2025-06-25T09:00:00'),
        day('2025-06-24T22:00:00'),
        day('2025-06-24T08:00:00'),
        day('2025-05-01T08:00:00'),
      ],
      (t) => t,
      now,
    );
    expect(groups.map((g) => [g.label, g.items.length])).toEqual([
      ['Today', 1],
      ['Jun 24, 2025', 2],
      ['May 01, 2025', 1],
    ]);
  });
});
