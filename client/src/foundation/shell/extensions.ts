// Points where feature areas plug into the side bar. Each area may add `src/<area>/shell.tsx`
// exporting `shellExtension`; all present ones are loaded with the shell.
import type { ComponentType } from 'react';
import { create } from 'zustand';
import type { ChatPaneProps } from '../chat';
import { log } from '../log';
import type { SummaryTaskOutcome, SummaryTaskRequest } from '../record/summary';

export interface ShellExtension {
  onLiveTranslation?: (ctx: { navigate: (to: string) => void }) => void;
  onHistory?: () => void;
  onLayoutNormal?: () => void;
  onPathChange?: (path: string) => void;
  onSideBarShown?: () => void;
  RecentRecords?: ComponentType;
  SideBarMount?: ComponentType;
  /** The AI chat pane of the record screens. */
  ChatPane?: ComponentType<ChatPaneProps>;
  /** Extra entries of the side bar's navigation. */
  NavEntries?: ComponentType<{ collapsed: boolean }>;
  /** Entries the history panel shows above the records (files still uploading, for example). */
  HistoryEntries?: ComponentType<HistoryEntriesProps>;
  /** The running live session's card at the top of the record screens. */
  SessionBanner?: ComponentType;
  /** The language selector bound to the live session. */
  SessionLanguages?: ComponentType;
  /** The button that starts a live session. */
  RecordButton?: ComponentType;
  /** Starts the AI summary of a record and resolves when its task ended. */
  startSummary?: (req: SummaryTaskRequest) => Promise<SummaryTaskOutcome>;
}

export interface HistoryEntriesProps {
  /** Record keys the record list holds: entries for them are no longer shown. */
  heldIds: ReadonlySet<string>;
  /** A finished entry was opened: its record should reach the list. */
  onOpened: (parentId: string) => void;
}

/** How many entries the extensions add to the history panel (it shows itself when there are some). */
export const useHistoryExtraCount = create<{ count: number }>(() => ({ count: 0 }));

const modules = import.meta.glob<ShellExtension>('/src/{live,records,files,ai}/shell.{ts,tsx}', {
  eager: true,
  import: 'shellExtension',
});

export const shellExtensions: ShellExtension[] = Object.values(modules).filter(Boolean);

/** Calls one hook of every extension; a failing hook does not stop the others. */
export function runHook<K extends 'onHistory' | 'onLayoutNormal' | 'onSideBarShown'>(name: K): void;
export function runHook(name: 'onPathChange', path: string): void;
export function runHook(name: 'onLiveTranslation', ctx: { navigate: (to: string) => void }): void;
export function runHook(name: keyof ShellExtension, arg?: unknown): void {
  for (const extension of shellExtensions) {
    const hook = extension[name] as ((arg?: unknown) => void) | undefined;
    if (typeof hook !== 'function') continue;
    try {
      hook(arg);
    } catch (error) {
      log.error(`shell hook ${name} failed:`, error);
    }
  }
}
