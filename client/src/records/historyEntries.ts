// History panel contents: display entries, fuzzy search with marked terms, and day groups.
import dayjs from 'dayjs';
import { formatDateTime, formatDuration, formatTitleIfDateTime, toMillis } from '@/foundation/record/format';
import type { Record } from '@/foundation/record/types';
import { fuzzyScorer } from './fuzzy';

export interface HistoryEntry {
  id: string;
  title: string;
  summary: string;
  date: string;
  duration: string;
  highlightCount: number;
  isFile: boolean;
  /** A file-upload entry still waiting for its record. */
  upload?: boolean;
  time: number;
}

export interface FileRecordLike {
  id: string | number;
  parent_id?: string;
  name: string;
  create_time?: number | string;
  duration?: number;
}

export function highlightCount(value: string | undefined): number {
  if (!value) return 0;
  return Math.floor(value.split(',').length / 2);
}

export function buildEntries(records: Record[], files: FileRecordLike[] = []): HistoryEntry[] {
  const held = new Set(records.map((r) => r.parent_id));
  const out: HistoryEntry[] = records.map((r) => ({
    id: r.parent_id,
    title: r.title ? formatTitleIfDateTime(r.title) : formatDateTime(r.create_time),
    summary: r.summary || r.result || '',
    date: formatDateTime(r.create_time),
    duration: formatDuration(r.duration),
    highlightCount: highlightCount(r.result_highlight),
    isFile: r.ext_detail?.src === 'media_transcription',
    time: toMillis(r.create_time),
  }));
  for (const f of files) {
    if (f.parent_id && held.has(f.parent_id)) continue;
    out.push({
      id: String(f.id),
      title: f.name,
      summary: '',
      date: formatDateTime(f.create_time),
      duration: formatDuration(f.duration),
      highlightCount: 0,
      isFile: true,
      upload: true,
      time: toMillis(f.create_time),
    });
  }
  // Minute precision, newest first; a stable sort keeps equal dates in order.
  const minute = (e: HistoryEntry) => Math.floor(e.time / 60000);
  return out.sort((a, b) => minute(b) - minute(a));
}

export interface SearchResult {
  entry: HistoryEntry;
  /** Fields that matched, each to be shown with its terms marked. */
  matched: Set<'title' | 'summary' | 'date'>;
}

export const SEARCH_THRESHOLD = 0.3;
const FIELDS = ['title', 'summary', 'date'] as const;
type Field = (typeof FIELDS)[number];

/** The entries with their searchable fields lower-cased once. */
export interface SearchIndex {
  entries: HistoryEntry[];
  lower: [string, string, string][];
}

export function makeSearchIndex(entries: HistoryEntry[]): SearchIndex {
  return {
    entries,
    lower: entries.map((e) => [e.title.toLowerCase(), e.summary.toLowerCase(), e.date.toLowerCase()]),
  };
}

/** Fuzzy search (threshold 0.3, position ignored), best matches first. */
export function searchEntries(entries: HistoryEntry[], query: string, index?: SearchIndex): SearchResult[] {
  const q = query.trim().toLowerCase();
  if (!q) return entries.map((entry) => ({ entry, matched: new Set() }));
  const idx = index && index.entries === entries ? index : makeSearchIndex(entries);
  const score = fuzzyScorer(q, SEARCH_THRESHOLD);
  const hits: { result: SearchResult; score: number; order: number }[] = [];
  idx.lower.forEach((fields, order) => {
    let best = 1;
    const matched = new Set<Field>();
    for (let f = 0; f < FIELDS.length; f++) {
      if (!fields[f]) continue;
      const s = score(fields[f]);
      if (s <= SEARCH_THRESHOLD) {
        matched.add(FIELDS[f]);
        if (s < best) best = s;
      }
    }
    if (matched.size) hits.push({ result: { entry: idx.entries[order], matched }, score: best, order });
  });
  hits.sort((a, b) => a.score - b.score || a.order - b.order);
  return hits.map((h) => h.result);
}

/** The query's words plus the whole trimmed query, longest first, as literal terms. */
export function searchTerms(query: string): string[] {
  const q = query.trim();
  if (!q) return [];
  const terms = new Set([...q.split(/\s+/), q]);
  return [...terms].filter(Boolean).sort((a, b) => b.length - a.length);
}

const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** Splits text into plain and marked pieces (case-insensitive, terms taken literally). */
export function markTerms(text: string, terms: string[]): { text: string; mark: boolean }[] {
  if (!terms.length || !text) return [{ text, mark: false }];
  const re = new RegExp(`(${terms.map(escapeRegExp).join('|')})`, 'gi');
  const out: { text: string; mark: boolean }[] = [];
  let last = 0;
  for (const m of text.matchAll(re)) {
    const i = m.index ?? 0;
    if (m[0].length === 0) continue;
    if (i > last) out.push({ text: text.slice(last, i), mark: false });
    out.push({ text: m[0], mark: true });
    last = i + m[0].length;
  }
  if (last < text.length) out.push({ text: text.slice(last), mark: false });
  return out;
}

/** Same marking for markdown text: wraps terms in the search-mark element `MarkdownContent` keeps. */
export function markTermsHtml(text: string, terms: string[]): string {
  return markTerms(text, terms)
    .map((p) => (p.mark ? `<mark class="search-mark">${p.text}</mark>` : p.text))
    .join('');
}

export function dayLabel(time: number, now = Date.now()): string {
  const d = dayjs(time);
  if (d.isSame(dayjs(now), 'day')) return 'Today';
  return d.format('MMM DD, YYYY');
}

export interface DayGroup<T> {
  label: string;
  items: T[];
}

/** Groups by local calendar day: "Today" first, then newest days first; order kept inside. */
export function groupByDay<T>(items: T[], timeOf: (t: T) => number, now = Date.now()): DayGroup<T>[] {
  const groups = new Map<string, { day: number; items: T[] }>();
  for (const item of items) {
    const day = dayjs(timeOf(item)).startOf('day').valueOf();
    const key = String(day);
    const g = groups.get(key) ?? { day, items: [] };
    g.items.push(item);
    groups.set(key, g);
  }
  return [...groups.values()]
    .sort((a, b) => b.day - a.day)
    .map((g) => ({ label: dayLabel(g.day, now), items: g.items }));
}
