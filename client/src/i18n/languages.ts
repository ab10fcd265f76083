// Speech languages for the selector: two lists from the API server (in the UI language and in
// English) merged into entries, display names, approximate search and A–Z grouping.
import Fuse from 'fuse.js';
import { getLanguageList, type SpeechLanguage } from '@/foundation/api/catalogue';
import { log } from '@/foundation/log';

export interface SelectorEntry {
  code: string;
  englishName: string;
  localName: string;
}

export interface LanguageGroup {
  letter: string;
  entries: SelectorEntry[];
}

const text = (value: unknown): string => (typeof value === 'string' && value.trim() ? value : '');

/**
 * One entry per usable item of the local list: an item without a code is skipped, a missing or
 * empty name falls back to the English name and then to the code (the server's lists are not ours
 * to trust, and one bad item must not take the screen down).
 */
export function buildEntries(local: SpeechLanguage[], english: SpeechLanguage[]): SelectorEntry[] {
  const englishByCode = new Map<string, string>();
  for (const item of english) {
    const code = text(item?.code);
    const name = text(item?.name);
    if (code && name) englishByCode.set(code, name);
  }
  const entries: SelectorEntry[] = [];
  for (const item of local) {
    const code = text(item?.code);
    if (!code) continue;
    const localName = text(item.name) || englishByCode.get(code) || code;
    entries.push({ code, englishName: englishByCode.get(code) ?? localName, localName });
  }
  return entries;
}

/** Both lists in parallel; any failure gives an empty list. */
export async function loadSelectorLanguages(uiLanguage: string): Promise<SelectorEntry[]> {
  try {
    const [local, english] = await Promise.all([getLanguageList(uiLanguage), getLanguageList('en')]);
    return buildEntries(Array.isArray(local) ? local : [], Array.isArray(english) ? english : []);
  } catch (error) {
    log.error('获取语言列表失败:', error);
    return [];
  }
}

/** Name on a trigger button: the local name up to a "(" qualifier, or the code when unknown. */
export function displayName(code: string, entries: SelectorEntry[]): string {
  const entry = entries.find((e) => e.code === code);
  if (!entry) return code;
  const paren = entry.localName.indexOf('(');
  return paren > 0 ? entry.localName.slice(0, paren).trim() : entry.localName;
}

/**
 * Entries matching the search text approximately, in list order. Per field the score is
 * (differing characters / search length) + (start position / 100); a field matches at ≤ 0.2.
 */
export function searchLanguages(entries: SelectorEntry[], search: string): SelectorEntry[] {
  if (!search.trim()) return entries;
  const fuse = new Fuse(entries, {
    keys: ['englishName', 'localName', 'code'],
    threshold: 0.2,
    location: 0,
    distance: 100,
    isCaseSensitive: false,
    ignoreFieldNorm: true,
    shouldSort: false,
  });
  return fuse
    .search(search)
    .map((result) => result.refIndex)
    .sort((a, b) => a - b)
    .map((index) => entries[index]);
}

/** Groups by the upper-cased first letter of the English name, letters in code order. */
export function groupLanguages(entries: SelectorEntry[], locale = 'en'): LanguageGroup[] {
  const collator = new Intl.Collator(locale);
  const groups = new Map<string, SelectorEntry[]>();
  for (const entry of entries) {
    const letter = entry.englishName ? entry.englishName.charAt(0).toUpperCase() : 'A';
    const list = groups.get(letter) ?? [];
    list.push(entry);
    groups.set(letter, list);
  }
  return [...groups.entries()]
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
    .map(([letter, list]) => ({
      letter,
      entries: list.sort((x, y) => collator.compare(x.englishName, y.englishName)),
    }));
}
