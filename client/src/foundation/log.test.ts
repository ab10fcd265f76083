import { HttpResponse, http as mswHttp } from 'msw';
import { setupServer } from 'msw/node';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadSelectorLanguages } from '@/i18n/languages';
import { API_BASE, request } from './api/request';
import { forLog, log, redactText } from './log';

const SECRET = 'tok-5ecret-9f8e7d';

let status = 500;
const server = setupServer(
  mswHttp.all(`${API_BASE}/*`, () =>
    HttpResponse.json({ code: 1000, msg: 'boom', token: SECRET }, { status }),
  ),
);
beforeAll(() => server.listen({ onUnhandledRequest: 'error' }));
afterAll(() => server.close());
beforeEach(() => {
  status = 500;
  localStorage.setItem('user', JSON.stringify({ state: { user: { uid: 7, token: SECRET } }, version: 0 }));
  for (const level of ['log', 'error', 'warn', 'info'] as const) {
    vi.spyOn(console, level).mockImplementation(() => {});
  }
});

/** Everything written to the console, as the inspector could show it. */
function consoleText(): string {
  return (['log', 'error', 'warn', 'info'] as const)
    .flatMap((level) => vi.mocked(console[level]).mock.calls)
    .map((args) => args.map((a) => (typeof a === 'string' ? a : JSON.stringify(a))).join(' '))
    .join('\n');
}

describe('redaction', () => {
  it.each([
    ['a bearer header in a text', `Authorization: Bearer ${SECRET}`],
    ['a token query parameter', `GET /a?uid=1&token=${SECRET}&x=2`],
    ['an X-Token cookie', `UID=1; X-Token=${SECRET}; Path=/`],
    ['a JSON token field', `{"uid":1,"token":"${SECRET}","name":"n"}`],
    ['a JSON authCode field with escapes', `{"authCode":"${SECRET}\\"x"}`],
  ])('masks %s', (_name, text) => {
    const out = redactText(text);
    expect(out).not.toContain(SECRET);
    expect(out).toContain('[redacted]');
  });

  it('leaves ordinary texts alone', () => {
    const text = 'Record list load failed: status 500 at /enhance/asr/list?id=3';
    expect(redactText(text)).toBe(text);
  });

  it.each([
    ['header maps', { headers: { 'X-Token': SECRET, Authorization: `Bearer ${SECRET}`, 'X-Uid': '7' } }],
    ['nested records', { reply: [{ user: { uid: 1, token: SECRET } }], body: { authCode: SECRET } }],
    ['an error with a token in its message', new Error(`bad header Bearer ${SECRET}`)],
    [
      'an error whose cause holds a request',
      new Error('failed', { cause: { headers: { 'X-Token': SECRET } } }),
    ],
  ])('blanks credentials in %s and keeps the rest', (_name, value) => {
    const out = JSON.stringify(forLog(value));
    expect(out).not.toContain(SECRET);
    expect(out.length).toBeGreaterThan(20);
  });

  it('survives cycles', () => {
    const a: Record<string, unknown> = { token: SECRET };
    a.self = a;
    expect(JSON.stringify(forLog(a))).toBe('{"token":"[redacted]","self":"[circular]"}');
  });

  it('writes through the console with the same level and masked arguments', () => {
    log.warn(`sign-in with Bearer ${SECRET}`, { token: SECRET, n: 1 });
    expect(console.warn).toHaveBeenCalledWith('sign-in with Bearer [redacted]', {
      token: '[redacted]',
      n: 1,
    });
  });
});

describe('errors of real requests', () => {
  it.each([
    ['a 500 reply', 500],
    ['a 2xx reply with a failure code', 200],
  ])('%s is logged with its status and address but no token', async (_name, code) => {
    status = code;
    const error = await request.get('/enhance/asr/list', { params: { id: 3 } }).catch((e: unknown) => e);
    log.error('Record list load failed:', error);
    const text = consoleText();
    expect(text).toContain('Record list load failed:');
    if (code === 500) expect(text).toMatch(/"status":500.*"url":"\/enhance\/asr\/list"/);
    expect(text).not.toContain(SECRET);
  });

  it('a failing language list leaves no token in the console', async () => {
    await expect(loadSelectorLanguages('fr')).resolves.toEqual([]);
    const text = consoleText();
    expect(text).toContain('获取语言列表失败:');
    expect(text).not.toContain(SECRET);
  });
});
