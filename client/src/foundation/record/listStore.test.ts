import { HttpResponse, http } from 'msw';
import { setupServer } from 'msw/node';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { API_BASE } from '@/foundation/api';
import { useRecordListStore } from './listStore';
import type { Record } from './types';

const rec = (n: number): Record => ({
  id: n,
  parent_id: `trans_${n}`,
  create_time: n * 1000,
  title: `r${n}`,
});
/** Records 100..1 on the "server", newest (highest id) first, pages of 10 after a cursor. */
let serverRecords: Record[] = [];
let deleted: string[] = [];
const calls: (string | null)[] = [];

const server = setupServer(
  http.get(`${API_BASE}/enhance/asr/list`, ({ request }) => {
    const cursor = new URL(request.url).searchParams.get('id');
    calls.push(cursor);
    const start = cursor === null ? 0 : serverRecords.findIndex((r) => String(r.id) === cursor) + 1;
    return HttpResponse.json({
      code: 1000,
      result: { list: serverRecords.slice(start, start + 10), deleted },
    });
  }),
);

beforeAll(() => server.listen({ onUnhandledRequest: 'error' }));
afterAll(() => server.close());
afterEach(() => server.resetHandlers());

const s = () => useRecordListStore.getState();
const keys = () => s().records.map((r) => r.id);

describe('useRecordListStore', () => {
  beforeEach(() => {
    s().reset();
    calls.length = 0;
    deleted = [];
    serverRecords = Array.from({ length: 25 }, (_, i) => rec(25 - i));
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });

  it('loads two pages at first, then pages on until an empty or all-held page', async () => {
    await s().fetchInitialRecords();
    expect(calls).toEqual([null, '16']);
    expect(keys()).toHaveLength(20);
    expect(s().hasMore).toBe(true);
    await s().fetchMoreRecords();
    expect(keys()).toHaveLength(25);
    expect(s().hasMore).toBe(false);
    await s().fetchMoreRecords();
    expect(calls).toHaveLength(3);
  });

  it.each([
    [3, 2, false],
    [12, 2, false],
    [0, 1, false],
  ])('with %i records on the server it makes %i requests and hasMore is %s', async (n, requests, more) => {
    serverRecords = Array.from({ length: n }, (_, i) => rec(n - i));
    await s().fetchInitialRecords();
    expect(calls).toHaveLength(requests);
    expect(keys()).toHaveLength(n);
    expect(s().hasMore).toBe(more);
  });

  it('a next page whose records are all held ends paging', async () => {
    await s().fetchInitialRecords();
    // The server now answers with records the list already holds.
    serverRecords = [...serverRecords.slice(0, 20), ...serverRecords.slice(0, 10)];
    await s().fetchMoreRecords();
    expect(s().hasMore).toBe(false);
    expect(keys()).toHaveLength(20);
  });

  it('refreshLatestRecords merges fresh copies by key, sorts newest first and drops deleted ones', async () => {
    await s().fetchInitialRecords();
    serverRecords = [
      { ...rec(26), title: 'new' },
      { ...rec(25), title: 'renamed' },
      ...serverRecords.slice(1),
    ];
    deleted = ['trans_20'];
    await s().refreshLatestRecords();
    expect(keys().slice(0, 3)).toEqual([26, 25, 24]);
    expect(s().records[1].title).toBe('renamed');
    expect(keys()).not.toContain(20);
    expect(s().deletedIds).toEqual(['trans_20']);
  });

  it('fetchMoreRecords only records deleted ids', async () => {
    await s().fetchInitialRecords();
    deleted = ['trans_24'];
    await s().fetchMoreRecords();
    expect(keys()).toContain(24);
    expect(s().deletedIds).toContain('trans_24');
  });

  it('refreshSingleRecord re-reads one record in place, or refreshes the head with one request', async () => {
    await s().fetchInitialRecords();
    calls.length = 0;
    serverRecords = serverRecords.map((r) => (r.id === 22 ? { ...r, title: 'changed' } : r));
    await s().refreshSingleRecord('trans_22', 'update');
    expect(calls).toEqual(['23']);
    expect(s().records[3].title).toBe('changed');
    calls.length = 0;
    await s().refreshSingleRecord('trans_25', 'update');
    expect(calls).toEqual([null]);
    await s().refreshSingleRecord('trans_999', 'update');
    expect(calls).toHaveLength(1);
    await s().refreshSingleRecord('trans_24', 'delete');
    expect(keys()).not.toContain(24);
    expect(calls).toHaveLength(1);
  });

  it('a failed load stores the error and clears the flag so a retry can run', async () => {
    server.use(
      http.get(`${API_BASE}/enhance/asr/list`, () => HttpResponse.json({ code: 5000, message: 'down' })),
    );
    await s().fetchInitialRecords();
    expect(s().isLoading).toBe(false);
    expect(s().error).toBeTruthy();
    server.resetHandlers();
    await s().fetchInitialRecords();
    expect(keys()).toHaveLength(20);
  });
});
