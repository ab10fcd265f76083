import { HttpResponse, http as mswHttp } from 'msw';
import { setupServer } from 'msw/node';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { HostFileBody, type HostHttpRequest } from '../host';
import { registerInterruption, takeSignedOutNotice, useUserStore } from '../user/store';
import {
  API_BASE,
  ApiDecodeError,
  buildHostUrl,
  hostAdapter,
  hostRequest,
  LOGIN_PATH,
  request,
  timeZone,
} from './request';

const seen: Request[] = [];
let reply: () => Response = () => HttpResponse.json({ code: 1000, result: 'ok' });

const server = setupServer(
  mswHttp.all(`${API_BASE}/*`, ({ request: r }) => {
    seen.push(r.clone());
    return reply();
  }),
  mswHttp.all('http://upload.example/*', ({ request: r }) => {
    seen.push(r.clone());
    return HttpResponse.json({ code: 1000, data: 'part' });
  }),
);

beforeAll(() => server.listen({ onUnhandledRequest: 'error' }));
afterAll(() => server.close());
beforeEach(() => {
  seen.length = 0;
  localStorage.clear();
  useUserStore.setState({ user: null });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  reply = () => HttpResponse.json({ code: 1000, result: 'ok' });
});

function storeUser(user: Record<string, unknown>) {
  localStorage.setItem('user', JSON.stringify({ state: { user }, version: 0 }));
}

describe('reply envelope', () => {
  it.each([
    ['result present even if null', { code: 1000, result: null, data: { a: 1 } }, null],
    ['data when result absent', { code: 1000, data: { a: 1 } }, { a: 1 }],
    ['whole body when neither', { code: 1000 }, { code: 1000 }],
    ['body without code unchanged', { status: 0, msg: 'sent' }, { status: 0, msg: 'sent' }],
  ])('%s', async (_name, body, expected) => {
    reply = () => HttpResponse.json(body);
    await expect(request.get('/x')).resolves.toEqual(expected);
  });

  it.each([
    ['another code', { code: 1001, msg: 'nope' }],
    ['code as text', { code: '1000', result: 1 }],
  ])('fails with the envelope on %s', async (_name, body) => {
    reply = () => HttpResponse.json(body);
    await expect(request.get('/x')).rejects.toEqual(body);
    expect(console.error).toHaveBeenCalledWith('responseDataProcessing reject:', body);
  });

  it.each([
    ['text', () => new HttpResponse('hello', { headers: { 'Content-Type': 'text/plain' } })],
    ['null', () => HttpResponse.json(null)],
  ])('a %s body is a decoding error', async (_name, make) => {
    reply = make;
    await expect(request.get('/x')).rejects.toBeInstanceOf(ApiDecodeError);
  });

  it('hands back the raw body when asked', async () => {
    reply = () => HttpResponse.json({ code: 5, result: 1 });
    await expect(request.get('/x', { meta: { sourceResponse: true } })).resolves.toEqual({
      code: 5,
      result: 1,
    });
  });

  it('a non-2xx status is a transport error carrying the status', async () => {
    reply = () => HttpResponse.json({ code: 1000 }, { status: 500 });
    await expect(request.get('/x')).rejects.toMatchObject({ status: 500 });
  });
});

describe('request preparation', () => {
  it('drops null params and keeps the order of the others', async () => {
    await request.get('/enhance/asr/detail', { params: { id: null } });
    await request.get('/enhance/asr/detail', { params: { parent_id: 'x', format: 'markdown' } });
    expect(new URL(seen[0].url).search).toBe('');
    expect(new URL(seen[1].url).search).toBe('?parent_id=x&format=markdown');
  });

  it('uses an absolute address unchanged', async () => {
    await expect(request.post('http://upload.example/part?n=1', new Blob(['abc']))).resolves.toBe('part');
    expect(seen[0].url).toBe('http://upload.example/part?n=1');
  });

  it('stamps tracing, device and version headers, and identity from the stored user', async () => {
    storeUser({ uid: 42, token: 'tok' });
    await request.post('/p', { a: 1 });
    const h = seen[0].headers;
    expect(h.get('x-trace-id')).toMatch(
      /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/,
    );
    expect(h.get('x-uid')).toBe('42');
    expect(h.get('x-token')).toBe('tok');
    expect(h.get('authorization')).toBe('Bearer tok');
    expect(h.get('x-device')).toBe(navigator.userAgent);
    expect(h.get('x-device-language')).toBe(navigator.language);
    expect(h.get('x-timezone')).toBe(Intl.DateTimeFormat().resolvedOptions().timeZone);
    expect(h.get('x-version-name')).toBe(import.meta.env.VITE_VERSION_NAME);
    expect(h.get('x-version-code')).toBe(import.meta.env.VITE_VERSION_CODE);
    expect(h.get('content-type')).toContain('application/json');
    expect(await seen[0].json()).toEqual({ a: 1 });
  });

  it('looks the time zone up again only after a minute, so a changed zone still arrives', () => {
    let zone = 'Europe/Oslo';
    const made = vi.fn(() => ({ resolvedOptions: () => ({ timeZone: zone }) }));
    vi.spyOn(Intl, 'DateTimeFormat').mockImplementation(made as never);
    const t0 = 1e12;
    expect(timeZone(t0 + 120_000)).toBe('Europe/Oslo');
    zone = 'Asia/Tokyo';
    expect(timeZone(t0 + 120_000 + 59_000)).toBe('Europe/Oslo');
    expect(timeZone(t0 + 120_000 + 60_000)).toBe('Asia/Tokyo');
    // A clock set back does not keep a stale zone for the distance it went back.
    zone = 'America/Lima';
    expect(timeZone(t0)).toBe('America/Lima');
    expect(made).toHaveBeenCalledTimes(3);
  });

  it('sends no identity when the token is empty or no user is stored', async () => {
    storeUser({ uid: 42, token: '' });
    await request.get('/x');
    localStorage.clear();
    await request.get('/x');
    for (const r of seen) {
      expect(r.headers.has('x-uid')).toBe(false);
      expect(r.headers.has('x-token')).toBe(false);
      expect(r.headers.has('authorization')).toBe(false);
    }
  });

  it('fails before sending when the stored user is not JSON', async () => {
    localStorage.setItem('user', '{oops');
    await expect(request.get('/x')).rejects.toBeInstanceOf(SyntaxError);
    expect(seen).toHaveLength(0);
  });
});

describe('401', () => {
  it('signs out and loads /signin, completing without a value', async () => {
    const assign = vi.fn();
    vi.stubGlobal('location', { ...window.location, assign });
    storeUser({ uid: 1, token: 't' });
    useUserStore.setState({ user: { uid: 1, token: 't' } });
    reply = () => HttpResponse.json({}, { status: 401 });
    // Named while the user's stores still hold the work, for the sign-in page to say.
    const off = registerInterruption('test', () =>
      useUserStore.getState().user ? ['Upload of “a.wav” (40%)'] : ['too late'],
    );
    await expect(request.get('/enhance/asr/list')).resolves.toBeUndefined();
    off();
    expect(useUserStore.getState().user).toBeNull();
    expect(assign).toHaveBeenCalledWith('/signin');
    expect(takeSignedOutNotice()).toEqual({ interrupted: ['Upload of “a.wav” (40%)'] });
    expect(takeSignedOutNotice()).toBeNull();
    vi.unstubAllGlobals();
  });

  it('on the login path is an ordinary error and keeps the user', async () => {
    useUserStore.setState({ user: { uid: 1, token: 't' } });
    reply = () => HttpResponse.json({}, { status: 401 });
    await expect(request.post('/lexoracenter/account/login', {})).rejects.toMatchObject({ status: 401 });
    expect(useUserStore.getState().user).not.toBeNull();
  });
});

/** A host bridge whose HTTP fetch records each request and answers with `answer()`. */
function fakeBridge(sent: HostHttpRequest[], answer: () => { status: number; body: string }) {
  window.__LEXORA__ = {
    invoke: async () => undefined as never,
    listen: () => () => {},
    fetch: async (r) => {
      sent.push(r);
      const { status, body } = answer();
      return {
        status,
        statusText: status === 200 ? 'OK' : 'Bad',
        headers: { 'content-type': 'application/json' },
        body: new TextEncoder().encode(body).buffer as ArrayBuffer,
      };
    },
  };
}

describe('host transport', () => {
  let sent: HostHttpRequest[];
  let status = 200;
  let replyBody = '{"code":1000,"result":{"token":"secret-token","name":"n"}}';

  beforeEach(() => {
    sent = [];
    status = 200;
    fakeBridge(sent, () => ({ status, body: replyBody }));
  });
  afterEach(() => {
    delete window.__LEXORA__;
  });

  const config = (extra: Record<string, unknown>) =>
    ({ url: '/p', method: 'post', headers: {}, ...extra }) as never;

  it('builds the address from base, url and non-null params', () => {
    expect(buildHostUrl('/a', { x: 1, y: null, z: 'a b&c' })).toBe(`${API_BASE}/a?x=1&z=a+b%26c`);
    expect(buildHostUrl('/a?k=1', { x: 2 })).toBe(`${API_BASE}/a?k=1&x=2`);
    expect(buildHostUrl('http://o.example/u', {})).toBe('http://o.example/u');
  });

  it('encodes form data as multipart with its boundary and logs it without credentials', async () => {
    const form = new FormData();
    form.append('file', new Blob([new Uint8Array([0, 255, 1])]), 'a.bin');
    form.append('lang', 'en');
    const res = await hostAdapter(
      config({ data: form, headers: { 'Content-Type': 'multipart/form-data', 'X-Token': 'tok' } }),
    );
    const { headers, body } = sent[0];
    const type = headers['Content-Type'];
    const boundary = /boundary=(.+)$/.exec(type)?.[1];
    expect(boundary).toBeTruthy();
    const text = new TextDecoder('latin1').decode(body as ArrayBuffer);
    expect(text).toContain(`--${boundary}`);
    expect(text).toContain('\x00\xff\x01');
    expect(res.data).toEqual({ code: 1000, result: { token: 'secret-token', name: 'n' } });
    const entry = vi
      .mocked(console.log)
      .mock.calls.map((c) => c.map((x) => JSON.stringify(x)).join(' '))
      .join('\n');
    expect(entry).toContain(`[HostHttpTransport] POST ${API_BASE}/p`);
    expect(entry).toContain('Body: [FormData]');
    expect(entry).not.toContain('secret-token');
    expect(entry).not.toContain('tok"');
  });

  it('sends binary bodies byte for byte and JSON bodies as text', async () => {
    await hostAdapter(config({ data: new Blob([new Uint8Array([1, 2, 3])]) }));
    expect(Array.from(new Uint8Array(sent[0].body as ArrayBuffer))).toEqual([1, 2, 3]);
    await hostAdapter(config({ data: '{"authCode":"123456"}' }));
    expect(sent[1].body).toBe('{"authCode":"123456"}');
    const logged = vi.mocked(console.log).mock.calls.flat().join(' ');
    expect(logged).not.toContain('123456');
  });

  it('turns a bridge refusal into a transport error without status', async () => {
    const bridge = window.__LEXORA__;
    if (bridge) bridge.fetch = () => Promise.reject('url not allowed by the HTTP scope: http://x/');
    await expect(hostAdapter(config({ method: 'get' }))).rejects.toMatchObject({
      code: 'ERR_NETWORK',
      message: 'url not allowed by the HTTP scope: http://x/',
    });
  });

  it('turns a status outside 2xx into a transport error with the status', async () => {
    status = 404;
    replyBody = 'not json';
    await expect(hostAdapter(config({ method: 'get' }))).rejects.toMatchObject({
      response: { status: 404, data: 'not json' },
    });
  });
});

describe('the host path without axios', () => {
  let sent: HostHttpRequest[];
  let answer: { status: number; body: string };

  beforeEach(() => {
    sent = [];
    answer = { status: 200, body: '{"code":1000,"result":{"url":"u"}}' };
    fakeBridge(sent, () => answer);
  });
  afterEach(() => {
    delete window.__LEXORA__;
    vi.unstubAllGlobals();
  });

  it('sends what axios sends: default and stamped headers, a JSON body as text, a file range as named', async () => {
    storeUser({ uid: 42, token: 'tok' });
    await expect(hostRequest('POST', '/enhance/uploader/url', { part_number: 3 }, {})).resolves.toEqual({
      url: 'u',
    });
    const [json] = sent;
    expect(json.url).toBe(`${API_BASE}/enhance/uploader/url`);
    expect(json.method).toBe('POST');
    expect(json.body).toBe('{"part_number":3}');
    expect(json.headers).toMatchObject({
      Accept: 'application/json, text/plain, */*',
      'Content-Type': 'application/json',
      'X-Uid': '42',
      'X-Token': 'tok',
      Authorization: 'Bearer tok',
      'X-TimeZone': Intl.DateTimeFormat().resolvedOptions().timeZone,
    });
    expect(json.headers['X-Trace-Id']).toMatch(/^[0-9a-f-]{36}$/);

    answer.body = '{"etag":"e3"}';
    const part = new HostFileBody('HEAD', { token: 't1', offset: 10, length: 5 }, 'TAIL');
    await expect(
      hostRequest('POST', 'http://storage.example/p/3', part, {
        headers: { 'Content-Type': 'multipart/form-data; boundary=b' },
        transformRequest: [(d) => d],
        params: { n: 3, skip: null },
      }),
    ).resolves.toEqual({ etag: 'e3' });
    const file = sent[1];
    expect(file.url).toBe('http://storage.example/p/3?n=3');
    expect(new TextDecoder().decode(file.body as ArrayBuffer)).toBe('HEADTAIL');
    expect(file.file).toEqual({ token: 't1', offset: 10, length: 5, at: 4 });
    expect(file.headers['Content-Type']).toBe('multipart/form-data; boundary=b');
    // Identity goes to the API server only.
    expect(file.headers['X-Token']).toBeUndefined();
  });

  it.each([
    ['another code', 200, '{"code":1001,"msg":"nope"}', '/x', { code: 1001, msg: 'nope' }],
    ['a text body', 200, 'hello', '/x', expect.any(ApiDecodeError)],
    ['a status outside 2xx', 500, '{"code":1000}', '/x', expect.objectContaining({ status: 500 })],
    ['401 on the login path', 401, '{}', LOGIN_PATH, expect.objectContaining({ status: 401 })],
  ])('fails as axios does on %s', async (_name, status, body, url, expected) => {
    answer = { status, body };
    await expect(hostRequest('GET', url, undefined, {})).rejects.toEqual(expected);
  });

  it('signs out on 401 from the API server and completes without a value', async () => {
    const assign = vi.fn();
    vi.stubGlobal('location', { ...window.location, assign });
    storeUser({ uid: 1, token: 't' });
    useUserStore.setState({ user: { uid: 1, token: 't' } });
    answer = { status: 401, body: '{}' };
    await expect(hostRequest('GET', '/enhance/asr/list', undefined, {})).resolves.toBeUndefined();
    expect(useUserStore.getState().user).toBeNull();
    expect(assign).toHaveBeenCalledWith('/signin');
  });

  it('a cancelled request is not sent and fails as cancelled', async () => {
    const c = new AbortController();
    c.abort();
    await expect(hostRequest('POST', '/x', {}, { signal: c.signal })).rejects.toMatchObject({
      code: 'ERR_CANCELED',
    });
    expect(sent).toHaveLength(0);
  });
});
