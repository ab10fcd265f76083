import { act, cleanup, configure, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { HttpResponse, http } from 'msw';
import { setupServer } from 'msw/node';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import '@/i18n';
import { EventName, firebaseAnalytics } from '../analytics';
import { API_BASE } from '../api/request';
import { useUserStore } from '../user/store';
import { acceptCallbackUser } from './providerSignIn';
import { SignInPage } from './SignInPage';

// Whole-page flows: generous limits so a busy machine does not fail them.
configure({ asyncUtilTimeout: 10_000 });

const bodies: Record<string, unknown[]> = {};
const record = (op: string, body: unknown) => {
  bodies[op] = [...(bodies[op] ?? []), body];
};
let loginReply: () => Response;
let setNameReply: () => Response;
const server = setupServer(
  http.post(`${API_BASE}/lexoracenter/account/:op`, async ({ request, params }) => {
    record(params.op as string, await request.json());
    if (params.op === 'loginwithemail') return HttpResponse.json({ code: 1000, result: { status: 0 } });
    if (params.op === 'login') return loginReply();
    return HttpResponse.json({ code: 1000, result: null });
  }),
  http.post(`${API_BASE}/lexoracenter/account/name/set`, async ({ request }) => {
    record('setName', await request.json());
    return setNameReply();
  }),
);

beforeAll(() => server.listen({ onUnhandledRequest: 'error' }));
afterAll(() => server.close());
beforeEach(() => {
  for (const k of Object.keys(bodies)) delete bodies[k];
  setNameReply = () => HttpResponse.json({ code: 1000, result: null });
  localStorage.clear();
  useUserStore.setState({ user: null });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  delete window.__LEXORA__;
});

const user = (createTimeAgoSeconds: number) => ({
  uid: 99,
  token: 'tok-99',
  name: 'Ada',
  provider: 'p',
  createTime: Math.floor(Date.now() / 1000) - createTimeAgoSeconds,
});

function renderAt(path: string) {
  const router = createMemoryRouter(
    [
      { path: '/signin', element: <SignInPage /> },
      { path: '/transcribe', element: <p>transcribe page</p> },
      { path: '/collection', element: <p>collection page</p> },
    ],
    { initialEntries: [path] },
  );
  render(<RouterProvider router={router} />);
  return router;
}

async function throughEmailAndCode(ui: ReturnType<typeof userEvent.setup>) {
  await ui.type(screen.getByTestId('email-input'), 'ada+notes@example.com');
  await waitFor(() => expect(screen.getByTestId('email-continue')).toBeEnabled());
  await ui.click(screen.getByTestId('email-continue'));
  await screen.findByText('Enter code');
  expect(screen.getByText('ada+notes@example.com')).toBeInTheDocument();
  expect(screen.getByTestId('code-continue')).toBeDisabled();
  await ui.keyboard('123456');
  await waitFor(() => expect(screen.getByTestId('code-continue')).toBeEnabled());
  await ui.click(screen.getByTestId('code-continue'));
}

describe('sign-in page', { timeout: 60_000 }, () => {
  it('after an expired sign-in says so and names what was interrupted', async () => {
    sessionStorage.setItem('signed-out-notice', JSON.stringify({ interrupted: ['Upload of “a.wav” (40%)'] }));
    renderAt('/signin');
    const notice = await screen.findByTestId('signed-out-notice');
    expect(notice).toHaveTextContent('Your sign-in has expired');
    expect(notice).toHaveTextContent('Upload of “a.wav” (40%)');
    expect(sessionStorage.getItem('signed-out-notice')).toBeNull();
  });

  it('takes a new account through e-mail, code and name to /transcribe', async () => {
    loginReply = () => HttpResponse.json({ code: 1000, result: user(30) });
    const ui = userEvent.setup();
    const router = renderAt('/signin?redirect=/collection');
    await throughEmailAndCode(ui);
    await screen.findByText('What’s your name?');
    expect(useUserStore.getState().user?.uid).toBe(99);
    await ui.type(screen.getByTestId('name-input'), 'ada_l');
    expect(await screen.findByText('Please enter a valid name')).toBeInTheDocument();
    expect(screen.getByTestId('name-continue')).toBeDisabled();
    await ui.clear(screen.getByTestId('name-input'));
    await ui.type(screen.getByTestId('name-input'), 'Ada Lovelace');
    await waitFor(() => expect(screen.getByTestId('name-continue')).toBeEnabled());
    await ui.click(screen.getByTestId('name-continue'));
    await screen.findByText('transcribe page');
    expect(router.state.location.pathname).toBe('/transcribe');
    // The test web view prefers en-US: the tag itself is sent, not its catalogue code.
    expect(bodies.loginwithemail).toEqual([{ email: 'ada+notes@example.com', language: 'en-US' }]);
    expect(bodies.login).toEqual([
      {
        client: 'web',
        authCode: '123456',
        fullName: 'ada+notes@example.com',
        provider: import.meta.env.VITE_FIREBASE_AUTH_DOMAIN,
      },
    ]);
    expect(bodies.setName).toEqual([{ uid: 99, name: 'Ada Lovelace', token: 'tok-99' }]);
  });

  it('ends the name step without success when the name request is answered 401', async () => {
    loginReply = () => HttpResponse.json({ code: 1000, result: user(30) });
    setNameReply = () => HttpResponse.json({}, { status: 401 });
    const assign = vi.fn();
    vi.stubGlobal('location', { ...window.location, assign });
    const track = vi.spyOn(firebaseAnalytics, 'track');
    const ui = userEvent.setup();
    const router = renderAt('/signin');
    await throughEmailAndCode(ui);
    await ui.type(await screen.findByTestId('name-input'), 'Ada');
    await waitFor(() => expect(screen.getByTestId('name-continue')).toBeEnabled());
    await ui.click(screen.getByTestId('name-continue'));
    await waitFor(() =>
      expect(track).toHaveBeenCalledWith(EventName.DL_NAME_CREAT_FAIL, { reason: expect.any(String) }),
    );
    expect(track).not.toHaveBeenCalledWith(EventName.DL_NAME_CREAT_SUCCESS);
    expect(assign).toHaveBeenCalledWith('/signin');
    expect(useUserStore.getState().user).toBeNull();
    expect(router.state.location.pathname).toBe('/signin');
    vi.unstubAllGlobals();
  });

  it('sends an existing account to the redirect target', async () => {
    loginReply = () => HttpResponse.json({ code: 1000, result: user(120) });
    const ui = userEvent.setup();
    renderAt('/signin?redirect=/collection');
    await throughEmailAndCode(ui);
    await screen.findByText('collection page');
  });

  it('shows the code error on a refused code and keeps the page', async () => {
    loginReply = () => HttpResponse.json({ code: 1000 }, { status: 401 });
    const ui = userEvent.setup();
    renderAt('/signin');
    await throughEmailAndCode(ui);
    expect(await screen.findByText('Please enter a valid code')).toBeInTheDocument();
    expect(useUserStore.getState().user).toBeNull();
    expect(screen.getByText('Enter code')).toBeInTheDocument();
  });

  it('refuses an invalid address and sends nothing without consent', async () => {
    const ui = userEvent.setup();
    renderAt('/signin');
    await ui.type(screen.getByTestId('email-input'), 'ada..x@example.com');
    expect(await screen.findByText('Please enter a valid email address')).toBeInTheDocument();
    expect(screen.getByTestId('email-continue')).toBeDisabled();
    await ui.clear(screen.getByTestId('email-input'));
    await ui.type(screen.getByTestId('email-input'), 'ada@example.com');
    await ui.click(screen.getByTestId('consent'));
    expect(screen.getByTestId('consent')).toHaveAttribute('aria-checked', 'false');
    await ui.click(screen.getByTestId('email-continue'));
    expect(bodies.loginwithemail).toBeUndefined();
    expect(screen.getByTestId('consent').parentElement).toHaveClass('text-red-600');
  });

  it('sends a signed-in user on to /transcribe', async () => {
    useUserStore.setState({ user: { uid: 1, token: 't' } });
    renderAt('/signin');
    await screen.findByText('transcribe page');
  });
});

describe('desktop provider sign-in', { timeout: 60_000 }, () => {
  type Handler = (payload: unknown) => void;
  let handlers: Record<string, Handler>;
  let invoked: [string, unknown][];

  beforeEach(() => {
    handlers = {};
    invoked = [];
    window.__LEXORA__ = {
      invoke: (async (command: string, args?: unknown) => {
        invoked.push([command, args]);
        if (command === 'get_auth_port') return 43123;
        return null;
      }) as never,
      listen: ((event: string, handler: Handler) => {
        handlers[event] = handler;
        return () => delete handlers[event];
      }) as never,
    };
  });

  const emit = (event: string, payload: unknown) => act(() => handlers[event]?.(payload));

  it('accepts only the callback that answers the sign-in started here', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const ui = userEvent.setup();
    const router = renderAt('/signin?redirect=/collection');
    await waitFor(() => expect(handlers['auth-callback']).toBeDefined());

    // Nothing pending: a forged callback is ignored.
    await emit('auth-callback', { user: JSON.stringify({ uid: 5, token: 'forged' }) });
    expect(useUserStore.getState().user).toBeNull();

    await ui.click(screen.getByTestId('google-sign-in'));
    await waitFor(() => expect(invoked.map(([c]) => c)).toContain('plugin:opener|open_url'));
    const openArgs = invoked.find(([c]) => c === 'plugin:opener|open_url')?.[1] as { url: string };
    const opened = new URL(openArgs.url);
    expect(opened.pathname).toBe('/signin');
    expect(opened.searchParams.get('provider')).toBe('google');
    expect(opened.searchParams.get('from')).toBe('desktop');
    expect(opened.searchParams.get('callback_port')).toBe('43123');
    const state = opened.searchParams.get('state') ?? '';
    expect(state).toMatch(/^[0-9a-f]{32}$/);
    expect(screen.getByTestId('google-sign-in')).toBeDisabled();

    await emit('auth-callback', { user: JSON.stringify({ uid: 5, token: 'x', state: 'wrong' }) });
    await emit('auth-callback', { user: JSON.stringify({ uid: 5, token: 'x' }), state: 'wrong' });
    await emit('auth-callback', { user: JSON.stringify({ uid: 5, token: 'no-state' }) });
    expect(useUserStore.getState().user).toBeNull();
    expect(error).toHaveBeenCalledWith('[DesktopShell] auth callback failed:', 'sign-in state is missing');
    expect(error).toHaveBeenCalledWith(
      '[DesktopShell] auth callback failed:',
      'sign-in state does not match',
    );

    await emit('auth-callback', { user: JSON.stringify({ uid: 5, token: 'good', state }) });
    await screen.findByText('collection page');
    expect(useUserStore.getState().user).toEqual({ uid: 5, token: 'good' });
    expect(router.state.location.pathname).toBe('/collection');
  });

  it.each([
    ['state in the record', { uid: 5, token: 't', state: 'S' }, undefined, null],
    ['state beside the record', { uid: 5, token: 't' }, 'S', null],
    ['both, equal', { uid: 5, token: 't', state: 'S' }, 'S', null],
    ['no state at all', { uid: 5, token: 't' }, undefined, 'sign-in state is missing'],
    ['another state', { uid: 5, token: 't', state: 'X' }, undefined, 'sign-in state does not match'],
    ['one of two states wrong', { uid: 5, token: 't', state: 'S' }, 'X', 'sign-in state does not match'],
    ['an empty token', { uid: 5, token: '', state: 'S' }, undefined, 'user record lacks uid or token'],
  ])('a callback with %s', (_name, record, callbackState, refusal) => {
    const accept = () => acceptCallbackUser(record, 'S', callbackState);
    if (refusal) expect(accept).toThrow(refusal);
    else expect(accept()).toEqual({ uid: 5, token: 't' });
  });

  it('reports an unparsable user and frees the buttons', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const ui = userEvent.setup();
    renderAt('/signin');
    await waitFor(() => expect(handlers['auth-callback']).toBeDefined());
    await ui.click(screen.getByTestId('apple-sign-in'));
    await waitFor(() => expect(screen.getByTestId('apple-sign-in')).toBeDisabled());
    await emit('auth-callback', { user: '{not json' });
    expect(error.mock.calls[0][0]).toBe('[DesktopShell] auth callback error:');
    expect(String(error.mock.calls[0][1])).toMatch(/^Failed to parse user: /);
    await waitFor(() => expect(screen.getByTestId('apple-sign-in')).toBeEnabled());
  });
});
