import { HttpResponse, http } from 'msw';
import { setupServer } from 'msw/node';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { API_BASE } from '@/foundation/api/request';
import {
  buildEntries,
  displayName,
  groupLanguages,
  loadSelectorLanguages,
  type SelectorEntry,
  searchLanguages,
} from './languages';

const entry = (code: string, englishName: string, localName = englishName): SelectorEntry => ({
  code,
  englishName,
  localName,
});

const LIST = [
  entry('zh', 'Chinese (Simplified)', '中文（简体）'),
  entry('en', 'English'),
  entry('es', 'Spanish', 'Español'),
  entry('sw', 'Swahili', 'Kiswahili'),
  entry('sv', 'Swedish', 'Svenska'),
  entry('ar', 'Arabic', 'العربية'),
  entry('x1', '', 'unnamed'),
];

describe('selector entries', () => {
  it('take English names by code, keeping the local name when English lacks it', () => {
    const local = [
      { code: 'fr', name: 'français' },
      { code: 'de', name: 'allemand' },
    ];
    expect(buildEntries(local, [{ code: 'fr', name: 'French' }])).toEqual([
      entry('fr', 'French', 'français'),
      entry('de', 'allemand', 'allemand'),
    ]);
    expect(buildEntries(local, [])).toEqual([entry('fr', 'français'), entry('de', 'allemand')]);
  });

  it.each([
    ['no name', [{ code: 'xx' }], [], [entry('xx', 'xx')]],
    [
      'an empty name, English known',
      [{ code: 'de', name: ' ' }],
      [{ code: 'de', name: 'German' }],
      [entry('de', 'German')],
    ],
    ['a name that is no text', [{ code: 'de', name: 7 }], [{ code: 'de' }], [entry('de', 'de')]],
    [
      'no code',
      [{ name: 'Nameless' }, { code: '', name: 'x' }, null, { code: 'fr', name: 'français' }],
      [],
      [entry('fr', 'français')],
    ],
  ])('survive an item with %s', (_name, local, english, expected) => {
    const entries = buildEntries(local as never, english as never);
    expect(entries).toEqual(expected);
    // What the selector does with them must not throw either.
    for (const e of entries) expect(displayName(e.code, entries)).toBeTruthy();
    expect(() => searchLanguages(entries, 'x')).not.toThrow();
    expect(groupLanguages(entries).flatMap((g) => g.entries)).toHaveLength(entries.length);
  });

  it('show the local name up to a parenthesised qualifier', () => {
    const list = [
      entry('a', 'A', 'Chinese (Traditional)'),
      entry('b', 'B', '(Old) Norse'),
      entry('c', 'C', 'Plain'),
    ];
    expect(displayName('a', list)).toBe('Chinese');
    expect(displayName('b', list)).toBe('(Old) Norse');
    expect(displayName('c', list)).toBe('Plain');
    expect(displayName('qq', list)).toBe('qq');
  });
});

describe('search', () => {
  it.each([
    ['spanish', ['es']],
    ['SPAN', ['es']],
    ['spanihs', ['es']], // one character dropped from the pattern: 1/7
    ['spxnxsh', []], // two differing characters of 7: 0.29
    ['Swedisch', ['sv']], // one extra character near the start still matches
    ['中文', ['zh']],
    ['sw', ['sw', 'sv']],
    ['Simplified', ['zh']],
    ['xyz', []],
  ])('"%s" → %j (in list order)', (text, codes) => {
    expect(searchLanguages(LIST, text).map((e) => e.code)).toEqual(codes);
  });

  it('treats blanks-only as no search', () => {
    expect(searchLanguages(LIST, '   ')).toBe(LIST);
  });

  it('drops an exact occurrence that starts too far into the field', () => {
    const far = [entry('f', `${'x'.repeat(30)}target`)];
    expect(searchLanguages(far, 'target')).toEqual([]);
    const near = [entry('n', `${'x'.repeat(10)}target`)];
    expect(searchLanguages(near, 'target')).toHaveLength(1);
  });
});

describe('grouping', () => {
  it('groups by upper-cased first letter, letters in code order, names collated', () => {
    const groups = groupLanguages([...LIST, entry('eo', 'esperanto')]);
    expect(groups.map((g) => g.letter)).toEqual(['A', 'C', 'E', 'S']);
    expect(groups[0].entries.map((e) => e.code)).toEqual(['x1', 'ar']);
    expect(groups[2].entries.map((e) => e.code)).toEqual(['en', 'eo']);
    expect(groups[3].entries.map((e) => e.code)).toEqual(['es', 'sw', 'sv']);
  });
});

describe('loading', () => {
  const server = setupServer(
    http.get(`${API_BASE}/v1/language_list/audio/speech_translate`, ({ request }) => {
      const to = new URL(request.url).searchParams.get('to');
      if (to === 'en') return HttpResponse.json({ code: 1000, result: [{ code: 'fr', name: 'French' }] });
      if (to === 'fr') return HttpResponse.json({ code: 1000, result: [{ code: 'fr', name: 'français' }] });
      return HttpResponse.json({}, { status: 500 });
    }),
  );
  beforeAll(() => server.listen({ onUnhandledRequest: 'error' }));
  afterAll(() => server.close());

  it('merges the UI-language list with the English one', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    await expect(loadSelectorLanguages('fr')).resolves.toEqual([entry('fr', 'French', 'français')]);
  });

  it('gives an empty list on failure', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(loadSelectorLanguages('ru')).resolves.toEqual([]);
    expect(error).toHaveBeenCalledWith('获取语言列表失败:', expect.anything());
  });
});
