import { ArrowLeftRight, ArrowRight, ChevronDown, Search } from 'lucide-react';
import { Popover, Tooltip } from 'radix-ui';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { focusMarked, useFocusReturn } from '@/foundation/focus';
import {
  displayName,
  groupLanguages,
  loadSelectorLanguages,
  type SelectorEntry,
  searchLanguages,
} from './languages';

export type LanguagePair = { from: string; to: string };

export interface LanguageSelectorProps {
  from: string;
  to: string;
  /** 0 = transcription only, 1 = translation. */
  transcribingType: number;
  dualLanguageRecognition: boolean;
  changeLanguage: (pair: Partial<LanguagePair>) => void;
}

type Side = 'from' | 'to';
const TRANSLATION = 1;
const HEADER_SLACK_PX = 50;

function useSelectorLanguages(): SelectorEntry[] {
  const { i18n } = useTranslation();
  const [entries, setEntries] = useState<SelectorEntry[]>([]);
  // Names come in the UI language's own tag (de-DE, zh-CN); the server maps it to its lists.
  const language = i18n.language || 'en';
  useEffect(() => {
    let live = true;
    void loadSelectorLanguages(language).then((list) => {
      if (live) setEntries(list);
    });
    return () => {
      live = false;
    };
  }, [language]);
  return entries;
}

function EntryButton({
  entry,
  selected,
  onPick,
}: {
  entry: SelectorEntry;
  selected: boolean;
  onPick: () => void;
}) {
  return (
    <button
      type="button"
      onClick={onPick}
      data-testid={`language-${entry.code}`}
      aria-pressed={selected}
      className={`flex min-w-0 flex-col items-start rounded-lg px-3 py-2 text-start transition-colors ${
        selected ? 'bg-blue-50 text-blue-700' : 'text-slate-800 hover:bg-slate-100'
      }`}
    >
      <span className="w-full truncate text-sm font-medium">{entry.englishName}</span>
      {entry.localName !== entry.englishName && (
        <span className={`w-full truncate text-xs ${selected ? 'text-blue-500' : 'text-slate-500'}`}>
          {entry.localName}
        </span>
      )}
    </button>
  );
}

export function LanguageSelector({
  from,
  to,
  transcribingType,
  dualLanguageRecognition,
  changeLanguage,
}: LanguageSelectorProps) {
  const { t, i18n } = useTranslation();
  const entries = useSelectorLanguages();
  const [side, setSide] = useState<Side | null>(null);
  const [search, setSearch] = useState('');
  const [currentLetter, setCurrentLetter] = useState<string | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const translation = transcribingType === TRANSLATION;
  const selectedCode = translation && side === 'to' ? to : from;

  const searching = search.trim() !== '';
  const groups = useMemo(
    () => groupLanguages(searchLanguages(entries, search), i18n.resolvedLanguage ?? 'en'),
    [entries, search, i18n.resolvedLanguage],
  );
  const matches = useMemo(
    () => (searching ? searchLanguages(entries, search) : []),
    [entries, search, searching],
  );

  const pick = (code: string) => {
    if (!translation || side === 'from') changeLanguage({ from: code });
    else changeLanguage({ to: code });
    setSide(null);
  };

  const onScroll = () => {
    const list = listRef.current;
    if (!list) return;
    const top = list.getBoundingClientRect().top;
    let current: string | null = null;
    for (const header of list.querySelectorAll<HTMLElement>('[data-letter]')) {
      if (header.getBoundingClientRect().top - top <= HEADER_SLACK_PX)
        current = header.dataset.letter ?? null;
    }
    setCurrentLetter(current);
  };

  const jumpTo = (letter: string) => {
    setCurrentLetter(letter);
    listRef.current
      ?.querySelector(`[data-letter="${letter}"]`)
      ?.scrollIntoView({ behavior: 'smooth', block: 'start' });
  };

  const focusReturn = useFocusReturn();
  const trigger = (which: Side, label: string, className: string) => (
    <Popover.Trigger asChild>
      <button
        type="button"
        data-testid={`language-trigger-${which}`}
        onClick={(e) => {
          focusReturn.remember(e.currentTarget);
          setSide(which);
        }}
        className={`flex h-8 items-center justify-center gap-1 rounded-full px-3 text-sm font-medium transition-colors ${
          side === which ? 'bg-blue-100 text-blue-700' : 'text-slate-800 hover:bg-slate-100'
        } ${className}`}
      >
        <span className="truncate">{label}</span>
      </button>
    </Popover.Trigger>
  );

  return (
    <Popover.Root open={side !== null} onOpenChange={(open) => !open && setSide(null)} modal>
      <Popover.Anchor asChild>
        <div className="inline-flex items-center gap-1 rounded-full border border-slate-200 bg-white p-1 shadow-sm">
          {translation ? (
            <>
              {trigger('from', displayName(from, entries), 'max-w-[80px]')}
              <Tooltip.Root delayDuration={0}>
                <Tooltip.Trigger asChild>
                  <button
                    type="button"
                    data-testid="language-swap"
                    aria-label={t('record.swap_source_with_target_language')}
                    onClick={() => changeLanguage({ from: to, to: from })}
                    className="flex size-8 items-center justify-center rounded-full text-slate-600 hover:bg-slate-100"
                  >
                    {dualLanguageRecognition ? (
                      <ArrowLeftRight className="size-4" />
                    ) : (
                      <ArrowRight className="size-4 rtl:-scale-x-100" />
                    )}
                  </button>
                </Tooltip.Trigger>
                <Tooltip.Portal>
                  <Tooltip.Content
                    side="bottom"
                    sideOffset={6}
                    className="z-50 rounded-md bg-slate-900 px-2 py-1 text-xs text-white"
                  >
                    {t('record.swap_source_with_target_language')}
                  </Tooltip.Content>
                </Tooltip.Portal>
              </Tooltip.Root>
              {trigger('to', displayName(to, entries), '')}
            </>
          ) : (
            <Popover.Trigger asChild>
              <button
                type="button"
                data-testid="language-trigger-from"
                onClick={(e) => {
                  focusReturn.remember(e.currentTarget);
                  setSide('from');
                }}
                style={{ width: 190 }}
                className={`flex h-8 items-center justify-center gap-1.5 rounded-full px-3 text-sm font-medium ${
                  side ? 'bg-blue-100 text-blue-700' : 'text-slate-800 hover:bg-slate-100'
                }`}
              >
                <span className="truncate">{displayName(from, entries)}</span>
                <ChevronDown className="size-3.5 shrink-0" aria-hidden />
              </button>
            </Popover.Trigger>
          )}
        </div>
      </Popover.Anchor>
      <Popover.Portal>
        <Popover.Content
          side="bottom"
          align="center"
          sideOffset={6}
          style={{ width: 702, height: 535 }}
          onOpenAutoFocus={focusMarked}
          onCloseAutoFocus={focusReturn.onCloseAutoFocus}
          className="z-50 flex flex-col overflow-hidden rounded-2xl border border-slate-200 bg-white shadow-xl"
        >
          <div className="border-b border-slate-100 p-3">
            <label className="flex h-10 items-center gap-2 rounded-xl bg-slate-100 px-3 focus-within:outline-2 focus-within:outline-offset-2 focus-within:outline-blue-600">
              <Search className="size-4 text-slate-400" aria-hidden />
              <input
                value={search}
                onChange={(event) => setSearch(event.target.value)}
                placeholder={t('record.search')}
                data-testid="language-search"
                data-autofocus
                aria-label={t('record.search')}
                className="h-full flex-1 bg-transparent text-sm outline-none placeholder:text-slate-400"
              />
            </label>
          </div>
          <div className="flex min-h-0 flex-1">
            <div
              ref={listRef}
              onScroll={onScroll}
              className="min-h-0 flex-1 overflow-y-auto p-3"
              data-testid="language-list"
            >
              {searching ? (
                <div className="flex flex-col gap-0.5">
                  {matches.map((entry) => (
                    <EntryButton
                      key={entry.code}
                      entry={entry}
                      selected={entry.code === selectedCode}
                      onPick={() => pick(entry.code)}
                    />
                  ))}
                </div>
              ) : (
                groups.map((group) => (
                  <section key={group.letter} className="mb-2">
                    <h3
                      data-letter={group.letter}
                      className="px-3 pb-1 pt-2 text-xs font-semibold text-slate-400"
                    >
                      {group.letter}
                    </h3>
                    <div className="grid grid-cols-4 gap-1">
                      {group.entries.map((entry) => (
                        <EntryButton
                          key={entry.code}
                          entry={entry}
                          selected={entry.code === selectedCode}
                          onPick={() => pick(entry.code)}
                        />
                      ))}
                    </div>
                  </section>
                ))
              )}
            </div>
            {!searching && groups.length > 0 && (
              <nav className="flex w-7 flex-col items-center justify-center gap-0.5 py-2 text-[11px] font-medium">
                {groups.map((group) => (
                  <button
                    type="button"
                    key={group.letter}
                    onClick={() => jumpTo(group.letter)}
                    className={`flex size-5 items-center justify-center rounded ${
                      currentLetter === group.letter
                        ? 'bg-blue-600 text-white'
                        : 'text-slate-500 hover:text-blue-600'
                    }`}
                  >
                    {group.letter}
                  </button>
                ))}
              </nav>
            )}
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
