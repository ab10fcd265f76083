// Requests to an absolute address (an upload part's storage host) and cancellable requests.
import { HttpResponse, http as mswHttp } from 'msw';
import { setupServer } from 'msw/node';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useUserStore } from '../user/store';
import { hostAdapter, request } from './request';

const seen: Request[] = [];
let status = 200;
const server = setupServer(
  mswHttp.all('http://storage.example/*', async ({ request: r }) => {
    seen.push(r.clone());
    return HttpResponse.json({ code: 1000, result: { etag: 'e1' } }, { status });
  }),
);

beforeAll(() => server.listen({ onUnhandledRequest: 'error' }));
afterAll(() => server.close());
beforeEach(() => {
  seen.length = 0;
  status = 200;
  localStorage.setItem('user', JSON.stringify({ state: { user: { uid: 7, token: 'tok' } }, version: 0 }));
  useUserStore.setState({ user: { uid: 7, token: 'tok' } });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => localStorage.clear());

describe('absolute addresses', () => {
  it('a 401 from them is an ordinary error and keeps the user signed in', async () => {
    status = 401;
    await expect(request.post('http://storage.example/part', new FormData())).rejects.toMatchObject({
      status: 401,
    });
    expect(useUserStore.getState().user).not.toBeNull();
  });
});

describe('cancelling through the host', () => {
  afterEach(() => {
    delete window.__LEXORA__;
  });

  it('sends an id with the request and cancels it by that id on abort', async () => {
    const invoked: [string, unknown][] = [];
    let sentRid: string | undefined;
    window.__LEXORA__ = {
      invoke: async (cmd: string, args?: unknown) => {
        invoked.push([cmd, args]);
        return undefined as never;
      },
      listen: () => () => {},
      fetch: (r) => {
        sentRid = r.rid;
        return new Promise((_, reject) => setTimeout(() => reject('request cancelled'), 20));
      },
    };
    const controller = new AbortController();
    const pending = hostAdapter({
      url: 'http://storage.example/p',
      method: 'post',
      headers: {},
      signal: controller.signal,
    } as never);
    await new Promise((r) => setTimeout(r, 0));
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'CanceledError' });
    expect(sentRid).toMatch(/^[0-9a-f-]{36}$/);
    expect(invoked).toEqual([['plugin:http|fetch_cancel', { rid: sentRid }]]);
  });
});
