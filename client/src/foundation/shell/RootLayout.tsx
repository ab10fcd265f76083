import { Tooltip } from 'radix-ui';
import { useEffect } from 'react';
import { I18nextProvider } from 'react-i18next';
import { Outlet, useLocation, useNavigate } from 'react-router';
import { Toaster } from 'sonner';
import { i18n } from '@/i18n';
import { LiveAnnouncer } from '../announcer';
import { QuitGuard } from '../QuitGuard';
import { AuthProvider } from '../user/auth';
import { useUserHydrated, useUserStore } from '../user/store';

let startRedirectDone = false;

/** Test hook: a new page load. */
export function resetStartRedirect(): void {
  startRedirectDone = false;
}

/** Once per page load, after the stored user is restored: to /transcribe when signed in, else /signin. */
function StartRedirect() {
  const hydrated = useUserHydrated();
  const navigate = useNavigate();
  const { pathname } = useLocation();
  useEffect(() => {
    if (!hydrated || startRedirectDone) return;
    startRedirectDone = true;
    const signedIn = useUserStore.getState().user != null;
    // Already on the sign-in page: stay, keeping its "redirect" query.
    if (!signedIn && pathname === '/signin') return;
    navigate(signedIn ? '/transcribe' : '/signin', { replace: true });
  }, [hydrated, navigate, pathname]);
  return null;
}

export function RootLayout() {
  useEffect(() => {
    const suppress = (event: Event) => event.preventDefault();
    document.addEventListener('contextmenu', suppress);
    return () => document.removeEventListener('contextmenu', suppress);
  }, []);
  return (
    <I18nextProvider i18n={i18n}>
      <Toaster
        position="top-center"
        expand
        toastOptions={{
          unstyled: true,
          classNames: {
            toast:
              'mx-auto flex w-fit max-w-[90vw] items-center whitespace-nowrap rounded-lg border-0 bg-black/60 px-4 py-2 text-xs text-white shadow-none',
          },
        }}
      />
      <LiveAnnouncer />
      <Tooltip.Provider>
        <QuitGuard />
        <AuthProvider>
          <StartRedirect />
          <Outlet />
        </AuthProvider>
      </Tooltip.Provider>
    </I18nextProvider>
  );
}
