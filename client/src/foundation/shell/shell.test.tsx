import {
  act,
  cleanup,
  configure,
  fireEvent,
  render,
  renderHook,
  screen,
  waitFor,
} from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Tooltip } from 'radix-ui';
import { createMemoryRouter, Outlet, RouterProvider } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '@/i18n';
import { type DialogBaseProps, DialogHost, dialogManager, registerDialog } from '../dialogs';
import { useNetwork } from '../hooks/useNetwork';
import { useUserStore } from '../user/store';
import { NotFoundContent } from './NotFound';
import { RootLayout, resetStartRedirect } from './RootLayout';
import { recordViewFor } from './routes';
import { Avatar, SideBar } from './SideBar';

configure({ asyncUtilTimeout: 10_000 });

// The feature areas' side-bar hooks are theirs to test; here only that the side bar calls them.
const hooks = vi.hoisted(() => ({ calls: [] as unknown[][] }));
vi.mock('./extensions', () => ({
  shellExtensions: [],
  runHook: (...args: unknown[]) => hooks.calls.push(args),
}));

// The identity provider: its sign-out settles when a test says so.
const idp = vi.hoisted(() => ({ signOut: (): Promise<void> => Promise.resolve() }));
vi.mock('firebase/auth', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  signOut: () => idp.signOut(),
}));
vi.mock('../firebase', () => ({ auth: {}, initAnalytics: () => null }));

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  localStorage.clear();
  useUserStore.setState({ user: null });
});

/** The user the sign-in page finds when it is first shown. */
const seenAtSignIn: unknown[] = [];
function SignIn() {
  seenAtSignIn.push(useUserStore.getState().user?.uid ?? null);
  return <p>signin</p>;
}

function appAt(path: string, signin = <p>signin</p>) {
  const router = createMemoryRouter(
    [
      {
        element: (
          <Tooltip.Provider>
            <div className="flex">
              <SideBar />
              <Outlet />
            </div>
          </Tooltip.Provider>
        ),
        children: [
          { path: '/transcribe', element: <p>transcribe</p> },
          { path: '/transcribe/detail', element: <p>detail</p> },
          { path: '/collection', element: <p>collection</p> },
          { path: '/signin', element: signin },
          { path: '*', element: <NotFoundContent /> },
        ],
      },
    ],
    { initialEntries: [path] },
  );
  render(<RouterProvider router={router} />);
  return router;
}

describe('side bar', { timeout: 60_000 }, () => {
  it('marks History current on transcribe paths and only opens the panel there', async () => {
    useUserStore.setState({ user: { uid: 1, token: 't', name: 'ada' } });
    const router = appAt('/transcribe/detail?parent_id=p1');
    expect(screen.getByTestId('nav-history')).toHaveAttribute('aria-current', 'page');
    expect(screen.getByTestId('nav-collection')).not.toHaveAttribute('aria-current');
    hooks.calls.length = 0;
    await userEvent.click(screen.getByTestId('nav-history'));
    expect(router.state.location.pathname).toBe('/transcribe/detail');
    expect(hooks.calls).toEqual([['onHistory']]);
    await userEvent.click(screen.getByTestId('nav-collection'));
    expect(router.state.location.pathname).toBe('/collection');
    expect(screen.getByTestId('nav-collection')).toHaveAttribute('aria-current', 'page');
    await userEvent.click(screen.getByTestId('nav-history'));
    expect(router.state.location.pathname).toBe('/transcribe');
    expect(hooks.calls).toContainEqual(['onPathChange', '/transcribe']);
  });

  it('collapses at once and expands after the short delay', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    appAt('/collection');
    const bar = screen.getByTestId('side-bar');
    fireEvent.click(screen.getByTestId('collapse-side-bar'));
    expect(bar).toHaveAttribute('data-collapsed', 'true');
    expect(bar).toHaveStyle({ width: '60px' });
    expect(screen.queryByText('Collection')).toBeNull();
    fireEvent.click(screen.getByTestId('expand-side-bar'));
    expect(bar).toHaveAttribute('data-collapsed', 'true');
    await act(() => vi.advanceTimersByTimeAsync(150));
    expect(bar).toHaveAttribute('data-collapsed', 'false');
    expect(bar).toHaveStyle({ width: '260px' });
    vi.useRealTimers();
  });

  it('logs out from the user menu and goes to /signin', async () => {
    useUserStore.setState({ user: { uid: 1, token: 't', name: 'ada', provider: 'x' } });
    const router = appAt('/collection');
    const ui = userEvent.setup();
    await ui.click(screen.getByTestId('user-button'));
    await ui.click(await screen.findByTestId('logout'));
    await waitFor(() => expect(router.state.location.pathname).toBe('/signin'));
    expect(useUserStore.getState().user).toBeNull();
  });

  it.each([
    ['signs out of the identity provider', true, null],
    ['is refused by the identity provider', false, 1],
  ])('a Google sign-out that %s reaches /signin after the store settled', async (_name, ok, uidAtSignIn) => {
    let settle = (_ok: boolean) => {};
    idp.signOut = () =>
      new Promise<void>((resolve, reject) => {
        settle = (done) => (done ? resolve() : reject(new Error('network')));
      });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    useUserStore.setState({ user: { uid: 1, token: 't', name: 'ada', provider: 'google.com' } });
    seenAtSignIn.length = 0;
    const router = appAt('/collection', <SignIn />);
    const ui = userEvent.setup();
    await ui.click(screen.getByTestId('user-button'));
    await ui.click(await screen.findByTestId('logout'));
    // While the provider is still signing out, the page stays.
    await new Promise((r) => setTimeout(r, 50));
    expect(router.state.location.pathname).toBe('/collection');
    settle(ok);
    await screen.findByText('signin');
    expect(router.state.location.pathname).toBe('/signin');
    expect(seenAtSignIn[0]).toBe(uidAtSignIn);
    expect(useUserStore.getState().user?.uid ?? null).toBe(uidAtSignIn);
  });

  it('shows the not-found content beside the side bar with a way back', async () => {
    const router = appAt('/collection/nowhere');
    expect(screen.getByText('This page could not be found.')).toBeInTheDocument();
    await userEvent.click(screen.getByText('Back to Transcribe'));
    expect(router.state.location.pathname).toBe('/transcribe');
  });
});

describe('avatar', () => {
  it.each([
    ['ada', 'A'],
    ['李雷', '李'],
    [undefined, ''],
  ])('name %s shows %s', (name, letter) => {
    render(<Avatar name={name} />);
    expect(screen.getByTestId('avatar-letter').textContent).toBe(letter);
  });
});

describe('start redirect', { timeout: 60_000 }, () => {
  function rootAt(path: string) {
    resetStartRedirect();
    const router = createMemoryRouter(
      [
        {
          path: '/',
          element: <RootLayout />,
          children: [
            { index: true, element: <p>home</p> },
            { path: 'signin', element: <p>signin</p> },
            { path: 'transcribe', element: <p>transcribe</p> },
            { path: 'collection', element: <p>collection</p> },
          ],
        },
      ],
      { initialEntries: [path] },
    );
    render(<RouterProvider router={router} />);
    return router;
  }

  it('goes to /transcribe with a stored user and /signin without, once', async () => {
    useUserStore.setState({ user: { uid: 1, token: 't' } });
    const router = rootAt('/collection');
    await waitFor(() => expect(router.state.location.pathname).toBe('/transcribe'));
    await act(() => router.navigate('/?from=transcribe'));
    expect(router.state.location.pathname).toBe('/');
    cleanup();
    useUserStore.setState({ user: null });
    const again = rootAt('/collection');
    await waitFor(() => expect(again.state.location.pathname).toBe('/signin'));
  });

  it('suppresses the context menu', () => {
    rootAt('/');
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });
});

describe('record page selection', () => {
  it.each([
    ['aitranslateweb@123', 'loading', 'live'],
    ['trans_1', 'loading', 'loading'],
    ['trans_1', null, 'detail'],
    [null, null, 'detail'],
  ])('parent_id %s, state %s → %s', (parentId, state, view) => {
    expect(recordViewFor(parentId, state)).toBe(view);
  });
});

function Probe({ open, onOpenChange, label }: DialogBaseProps & { label: string }) {
  return open ? (
    <button type="button" onClick={() => onOpenChange(false)}>
      {label}
    </button>
  ) : null;
}

describe('dialog host', () => {
  it('renders entries with their props and closes them from inside', async () => {
    registerDialog('Probe', Probe);
    render(<DialogHost />);
    act(() => dialogManager.open('Probe', { label: 'hello' }));
    await userEvent.click(await screen.findByText('hello'));
    expect(screen.queryByText('hello')).toBeNull();
    expect(dialogManager.getDialogState('Probe')).toBeUndefined();
    dialogManager.init(['Probe']);
    act(() => dialogManager.open('Probe', { label: 'again' }));
    expect(dialogManager.isOpen('Probe')).toBe(true);
    act(() => dialogManager.close('Probe'));
    expect(dialogManager.getDialogState('Probe')).toMatchObject({ open: false, keepLive: true });
  });
});

describe('useNetwork', () => {
  it('follows online and offline events', () => {
    const { result } = renderHook(() => useNetwork());
    expect(result.current.since).toBeUndefined();
    act(() => {
      window.dispatchEvent(new Event('offline'));
    });
    expect(result.current.online).toBe(false);
    expect(result.current.since).toBeInstanceOf(Date);
    act(() => {
      window.dispatchEvent(new Event('online'));
    });
    expect(result.current.online).toBe(true);
  });
});
