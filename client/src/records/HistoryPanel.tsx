// The history panel: the left column of the transcribe section.
import { FileAudio, Highlighter, Mic, PanelLeftClose, Search, X } from 'lucide-react';
import { type ReactNode, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useLocation, useNavigate, useSearchParams } from 'react-router';
import { MarkdownContent } from '@/foundation/markdown/MarkdownContent';
import { EmptyState } from '@/foundation/record/EmptyState';
import { useFirstRecordPage, useRecordListStore } from '@/foundation/record/listStore';
import { shellExtensions, useHistoryExtraCount } from '@/foundation/shell/extensions';
import { LayoutType, useLayoutStore } from '@/foundation/stores/layout';
import { useLiveSessionView } from '@/foundation/stores/liveSession';
import {
  buildEntries,
  groupByDay,
  type HistoryEntry,
  makeSearchIndex,
  markTerms,
  markTermsHtml,
  type SearchResult,
  searchEntries,
  searchTerms,
} from './historyEntries';

const LOAD_GAP_MS = 200;

function useWindowSize() {
  const [size, setSize] = useState(() => ({ w: window.innerWidth, h: window.innerHeight }));
  useEffect(() => {
    const on = () => setSize({ w: window.innerWidth, h: window.innerHeight });
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  return size;
}

function Marked({ text, terms }: { text: string; terms: string[] }) {
  return (
    <>
      {markTerms(text, terms).map((p, i) =>
        p.mark ? (
          // biome-ignore lint/suspicious/noArrayIndexKey: pieces of one string, in order
          <span key={i} className="text-accent-text">
            {p.text}
          </span>
        ) : (
          p.text
        ),
      )}
    </>
  );
}

function EntryRow({
  result,
  terms,
  selected,
  divider,
  onOpen,
}: {
  result: SearchResult;
  terms: string[];
  selected: boolean;
  divider: boolean;
  onOpen: (e: HistoryEntry) => void;
}) {
  const { entry, matched } = result;
  const Icon = entry.isFile ? FileAudio : Mic;
  return (
    <li>
      <button
        type="button"
        data-testid="history-entry"
        data-parent-id={entry.id}
        onClick={() => onOpen(entry)}
        className={`w-full rounded-xl px-3 py-3 text-start transition-colors hover:bg-slate-100 ${selected ? 'bg-slate-100' : ''}`}
      >
        <div className="flex items-center gap-2">
          <Icon
            className={`size-5 shrink-0 ${entry.isFile ? 'text-sky-400' : 'text-blue-600'}`}
            aria-hidden
          />
          <span className="truncate text-sm font-medium text-slate-900">
            {matched.has('title') ? <Marked text={entry.title} terms={terms} /> : entry.title}
          </span>
        </div>
        <div className="mt-1 flex items-center gap-2 text-xs text-slate-500">
          <span>{matched.has('date') ? <Marked text={entry.date} terms={terms} /> : entry.date}</span>
          <span>{entry.duration}</span>
          {entry.highlightCount > 0 && (
            <span className="flex items-center gap-0.5 text-amber-600">
              <Highlighter className="size-3" aria-hidden />
              {entry.highlightCount}
            </span>
          )}
        </div>
        {entry.summary && (
          <MarkdownContent
            data-testid="history-excerpt"
            className="mt-1 line-clamp-3 text-xs leading-5 text-slate-600 [&_*]:text-xs [&_h1]:font-medium [&_h2]:font-medium [&_ul]:list-disc [&_ul]:ps-4"
            content={matched.has('summary') ? markTermsHtml(entry.summary, terms) : entry.summary}
          />
        )}
      </button>
      {divider && <div className="mx-3 h-px bg-slate-100" />}
    </li>
  );
}

function HistoryEmpty({ text }: { text: string }) {
  return (
    <EmptyState
      icon={Search}
      testId="history-empty"
      className="gap-3 px-6 pt-16 text-sm text-slate-400"
      tileClassName="size-14 bg-slate-100 text-slate-300"
    >
      {text}
    </EmptyState>
  );
}

export function HistoryPanel() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [query] = useSearchParams();
  const currentId = query.get('parent_id');
  const { h } = useWindowSize();
  const records = useRecordListStore((s) => s.records);
  const isLoading = useRecordListStore((s) => s.isLoading);
  const isLoadingMore = useRecordListStore((s) => s.isLoadingMore);
  const hasMore = useRecordListStore((s) => s.hasMore);
  const sessionLive = useLiveSessionView((s) => s.live);
  const [search, setSearch] = useState('');
  const lastLoad = useRef(0);
  const extraCount = useHistoryExtraCount((s) => s.count);
  const heldIds = useMemo(() => new Set(records.map((r) => r.parent_id)), [records]);

  useEffect(() => {
    void useRecordListStore.getState().fetchInitialRecords();
  }, []);

  const entries = useMemo(() => buildEntries(records), [records]);
  const fuse = useMemo(() => makeSearchIndex(entries), [entries]);
  const results = useMemo(() => searchEntries(entries, search, fuse), [entries, search, fuse]);
  const terms = useMemo(() => searchTerms(search), [search]);
  const groups = useMemo(() => groupByDay(results, (r) => r.entry.time), [results]);

  const open = (e: HistoryEntry) => {
    if (e.upload) return;
    if (e.id.includes('aitranslateweb')) useLayoutStore.getState().setLayoutState({ historyOpen: false });
    navigate(`/transcribe/detail?parent_id=${encodeURIComponent(e.id)}`);
  };

  const onScroll = (ev: React.UIEvent<HTMLDivElement>) => {
    const s = useRecordListStore.getState();
    if (s.isLoadingMore || !s.hasMore) return;
    if (Date.now() - lastLoad.current < LOAD_GAP_MS) return;
    const el = ev.currentTarget;
    if (el.scrollHeight > el.clientHeight && el.scrollHeight - el.clientHeight - el.scrollTop < 20) {
      lastLoad.current = Date.now();
      void s.fetchMoreRecords();
    }
  };

  const nothing =
    (search.trim() && results.length === 0) || (records.length === 0 && (sessionLive || isLoading));
  const noHistory = records.length === 0 && !sessionLive && !isLoading && extraCount === 0;

  let body: ReactNode;
  if (noHistory) body = <HistoryEmpty text={t('record.history_empty')} />;
  else if (nothing)
    body = (
      <>
        <p className="px-3 pb-2 text-xs font-medium text-slate-500">{t('record.list_items', { count: 0 })}</p>
        <HistoryEmpty text={t('record.no_content')} />
      </>
    );
  else if (search.trim())
    body = (
      <>
        <p className="px-3 pb-2 text-xs font-medium text-slate-500">
          {t('record.list_items', { count: results.length })}
        </p>
        <ul>
          {results.map((r, i) => (
            <EntryRow
              key={r.entry.id}
              result={r}
              terms={terms}
              selected={r.entry.id === currentId}
              divider={i < results.length - 1 && r.entry.id !== currentId}
              onOpen={open}
            />
          ))}
        </ul>
      </>
    );
  else
    body = groups.map((g) => (
      <section key={g.label} className="mb-3">
        <h3 className="px-3 pb-1 text-xs font-semibold text-slate-400">{g.label}</h3>
        <ul>
          {g.items.map((r, i) => (
            <EntryRow
              key={r.entry.id}
              result={r}
              terms={terms}
              selected={r.entry.id === currentId}
              divider={i < g.items.length - 1 && r.entry.id !== currentId}
              onOpen={open}
            />
          ))}
        </ul>
      </section>
    ));

  return (
    <div className="flex h-full flex-col" data-testid="history-panel">
      <div className="flex h-20 shrink-0 items-end px-4 pb-2">
        <span className="border-b-2 border-blue-600 pb-1 text-sm font-semibold text-slate-900">
          {t('record.meeting-history')}
        </span>
      </div>
      <div className="px-3 pb-2">
        <div className="flex items-center gap-2 rounded-lg bg-slate-100 px-3 py-2 focus-within:outline-2 focus-within:outline-offset-2 focus-within:outline-blue-600">
          <Search className="size-4 text-slate-400" aria-hidden />
          <input
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            placeholder={t('record.search_conversation')}
            aria-label={t('record.search_conversation')}
            data-testid="history-search"
            className="min-w-0 flex-1 bg-transparent text-sm outline-none placeholder:text-slate-400"
          />
          {search && (
            <button
              type="button"
              onClick={() => setSearch('')}
              aria-label={t('a11y.clear_search')}
              className="text-slate-400 hover:text-slate-600"
            >
              <X className="size-4" />
            </button>
          )}
        </div>
      </div>
      <div
        className="overflow-y-auto px-1"
        style={{ height: h - 136, paddingBottom: isLoadingMore ? 110 : undefined }}
        onScroll={onScroll}
      >
        {!search.trim() && <HistoryExtras heldIds={heldIds} />}
        {body}
        {isLoadingMore && hasMore && (
          <div className="flex flex-col gap-2 px-3 py-3" aria-hidden>
            {[120, 232, 232, 120].map((w, i) => (
              // biome-ignore lint/suspicious/noArrayIndexKey: fixed placeholder bars
              <div key={i} className="h-4 animate-pulse rounded bg-slate-200" style={{ width: w }} />
            ))}
          </div>
        )}
      </div>
    </div>
  );
}

/** Entries other areas add (files still uploading or transcribing). */
function HistoryExtras({ heldIds }: { heldIds: ReadonlySet<string> }) {
  const onOpened = (parentId: string) => {
    const list = useRecordListStore.getState();
    void list.refreshLatestRecords().then(() => list.refreshSingleRecord(parentId, 'update'));
  };
  return shellExtensions.map((extension, i) => {
    const Entries = extension.HistoryEntries;
    // biome-ignore lint/suspicious/noArrayIndexKey: the extension list is fixed at build time
    return Entries ? <Entries key={i} heldIds={heldIds} onOpened={onOpened} /> : null;
  });
}

/** Left history column around the transcribe screens; opens the newest record on "/transcribe". */
export function HistoryPanelLayout({ children }: { children?: ReactNode }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const location = useLocation();
  const [query] = useSearchParams();
  const { w } = useWindowSize();
  const { data: firstPage } = useFirstRecordPage();
  const records = useRecordListStore((s) => s.records);
  const open = useLayoutStore((s) => s.historyOpen);
  const sessionLive = useLiveSessionView((s) => s.live);
  const extraCount = useHistoryExtraCount((s) => s.count);
  const shown = (firstPage?.list?.length ?? 0) > 0 || records.length > 0 || sessionLive || extraCount > 0;

  useEffect(() => {
    if (open) useLayoutStore.getState().setLayoutState({ layoutType: LayoutType.CONTENT_FULL_SCREEN });
  }, [open]);

  const parentId = query.get('parent_id');
  const newest = records[0]?.parent_id;
  useEffect(() => {
    if (parentId || location.pathname.endsWith('detail') || !newest) return;
    useLayoutStore.getState().setLayoutState({
      historyOpen: !(newest.includes('aitranslateweb') && useLiveSessionView.getState().recording),
    });
    navigate(`/transcribe/detail?parent_id=${encodeURIComponent(newest)}`, { replace: true });
  }, [parentId, location.pathname, newest, navigate]);

  const width = shown && open ? (w >= 1536 ? 360 : 320) : 0;
  return (
    <div className="flex h-full min-h-0 w-full">
      {/* Sized from outside (its width), the panel is contained: a change inside it (an upload's
          progress, a task's state) lays out and repaints the panel only, not the record beside it
          as well (three to four times the work without a graphics processor). */}
      <aside
        className="relative shrink-0 overflow-hidden border-e border-slate-100 bg-white transition-[width] duration-200 [contain:size_layout]"
        style={{ width }}
        // A closed panel keeps its content for the opening animation: out of reach of the keyboard
        // and of screen readers until it opens.
        inert={width === 0}
      >
        {shown && (
          <>
            <HistoryPanel />
            {open && (
              <button
                type="button"
                aria-label={t('a11y.close_history')}
                data-testid="history-toggle"
                onClick={() => useLayoutStore.getState().setLayoutState({ historyOpen: false })}
                className="absolute end-3 top-[26px] flex size-7 items-center justify-center rounded-full border border-slate-200 bg-white text-slate-500 shadow-sm hover:text-slate-800"
              >
                <PanelLeftClose className="size-4 rtl:-scale-x-100" />
              </button>
            )}
          </>
        )}
      </aside>
      <div className="relative flex min-w-0 flex-1 flex-col">{children}</div>
    </div>
  );
}
