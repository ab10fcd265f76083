// Records loaded so far, newest first, merged by record key.
import useSWR from 'swr';
import { create } from 'zustand';
import { getRecordList } from '@/foundation/api';
import { log } from '@/foundation/log';
import { registerStoreReset } from '@/foundation/user/store';
import { toMillis } from './format';
import type { Record, RecordPage } from './types';

export const PAGE_SIZE = 10;

interface ListFields {
  records: Record[];
  deletedIds: string[];
  isLoading: boolean;
  isLoadingMore: boolean;
  hasMore: boolean;
  error: unknown;
}

interface ListState extends ListFields {
  fetchInitialRecords: () => Promise<void>;
  fetchMoreRecords: () => Promise<void>;
  refresh: () => Promise<void>;
  refreshLatestRecords: () => Promise<void>;
  refreshSingleRecord: (parentId: string, kind: 'update' | 'delete') => Promise<void>;
  addRecord: (record: Record) => void;
  removeRecord: (parentId: string) => void;
  updateRecord: (parentId: string, partial: Partial<Record>) => void;
  reset: () => void;
  destroyStore: () => void;
}

const initial = (): ListFields => ({
  records: [],
  deletedIds: [],
  isLoading: false,
  isLoadingMore: false,
  hasMore: true,
  error: null,
});

const fetchPage = (cursor?: number) =>
  getRecordList<RecordPage>(cursor === undefined ? {} : { id: String(cursor) }).then((p) => p ?? {});

function addUnique(into: string[], more: string[] | undefined): string[] {
  if (!more?.length) return into;
  const seen = new Set(into);
  const out = into.slice();
  for (const id of more) {
    if (!seen.has(id)) {
      seen.add(id);
      out.push(id);
    }
  }
  return out;
}

export const useRecordListStore = create<ListState>()((set, get) => ({
  ...initial(),

  fetchInitialRecords: async () => {
    if (get().isLoading) return;
    set({ isLoading: true, error: null });
    try {
      const first = await fetchPage();
      const list = first.list ?? [];
      set({ records: list, deletedIds: addUnique([], first.deleted), hasMore: list.length > 0 });
      if (list.length > 0) {
        const second = await fetchPage(list[list.length - 1].id);
        const more = second.list ?? [];
        const held = new Set(get().records.map((r) => r.parent_id));
        set((s) => ({
          records: [...s.records, ...more.filter((r) => !held.has(r.parent_id))],
          hasMore: more.length >= PAGE_SIZE,
          deletedIds: addUnique(s.deletedIds, second.deleted),
        }));
      }
      set({ isLoading: false });
    } catch (error) {
      log.error('Record list load failed:', error);
      set({ error, isLoading: false });
    }
  },

  fetchMoreRecords: async () => {
    const s = get();
    if (s.isLoadingMore || !s.hasMore || s.records.length === 0) return;
    set({ isLoadingMore: true, error: null });
    try {
      const page = await fetchPage(s.records[s.records.length - 1].id);
      const list = page.list ?? [];
      set((cur) => {
        const held = new Set(cur.records.map((r) => r.parent_id));
        const fresh = list.filter((r) => !held.has(r.parent_id));
        return {
          records: fresh.length ? [...cur.records, ...fresh] : cur.records,
          hasMore: fresh.length > 0 ? list.length >= PAGE_SIZE : false,
          deletedIds: addUnique(cur.deletedIds, page.deleted),
          isLoadingMore: false,
        };
      });
    } catch (error) {
      log.error('Record list page load failed:', error);
      set({ error, isLoadingMore: false });
    }
  },

  refresh: async () => {
    set({ records: [], deletedIds: [], error: null, hasMore: true });
    await get().fetchInitialRecords();
  },

  refreshLatestRecords: async () => {
    try {
      const page = await fetchPage();
      const list = page.list ?? [];
      set((cur) => {
        let records = cur.records;
        if (list.length > 0) {
          const map = new Map<string, Record>();
          for (const r of list) map.set(r.parent_id, r);
          for (const r of cur.records) if (!map.has(r.parent_id)) map.set(r.parent_id, r);
          records = [...map.values()].sort((a, b) => toMillis(b.create_time) - toMillis(a.create_time));
        }
        let deletedIds = cur.deletedIds;
        if (page.deleted?.length) {
          deletedIds = addUnique(deletedIds, page.deleted);
          const gone = new Set(deletedIds);
          records = records.filter((r) => !gone.has(r.parent_id));
        }
        return { records, deletedIds };
      });
    } catch (error) {
      log.error('Record list refresh failed:', error);
      set({ error });
    }
  },

  refreshSingleRecord: async (parentId, kind) => {
    if (kind === 'delete') {
      get().removeRecord(parentId);
      return;
    }
    const records = get().records;
    const i = records.findIndex((r) => r.parent_id === parentId);
    if (i < 0) {
      log.warn('refreshSingleRecord: record not held', parentId);
      return;
    }
    if (i === 0) {
      await get().refreshLatestRecords();
      return;
    }
    try {
      const page = await fetchPage(records[i - 1].id);
      const fresh = (page.list ?? []).find((r) => r.parent_id === parentId);
      if (!fresh) {
        log.warn('refreshSingleRecord: record not in reply', parentId);
        return;
      }
      set((cur) => ({ records: cur.records.map((r) => (r.parent_id === parentId ? fresh : r)) }));
    } catch (error) {
      log.error('Record refresh failed:', error);
      set({ error });
    }
  },

  addRecord: (record) =>
    set((cur) =>
      cur.records.some((r) => r.parent_id === record.parent_id) ? cur : { records: [record, ...cur.records] },
    ),

  removeRecord: (parentId) =>
    set((cur) => ({
      records: cur.records.filter((r) => r.parent_id !== parentId),
      deletedIds: addUnique(cur.deletedIds, [parentId]),
    })),

  updateRecord: (parentId, partial) =>
    set((cur) => {
      if (!cur.records.some((r) => r.parent_id === parentId)) return cur;
      return { records: cur.records.map((r) => (r.parent_id === parentId ? { ...r, ...partial } : r)) };
    }),

  reset: () => set(initial()),
  destroyStore: () => set(initial()),
}));

registerStoreReset('useRecordListStore', () => useRecordListStore.getState().destroyStore());

const RECORD_LIST_KEY = 'record-list';

/** The service's first page of records, read once and shared by the screens that ask for it. */
export function useFirstRecordPage() {
  return useSWR(RECORD_LIST_KEY, () => getRecordList<RecordPage>({}), { revalidateOnFocus: false });
}
