// Provider sign-in inside the desktop app: the system browser runs the web site's sign-in page,
// which sends the result to the host's loopback listener; the host emits "auth-callback".
import { invoke, isHost, listen, openExternal } from '../host';
import type { User } from './store';

export type OAuthProviderName = 'google' | 'apple';

const WEB_SITE = import.meta.env.VITE_WEB_SITE_ORIGIN;

/** A fresh random value that ties a callback to the browser sign-in this page started. */
export function generateState(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

export function signInPageUrl(provider: OAuthProviderName, port: number, state: string): string {
  const query = new URLSearchParams({
    provider,
    from: 'desktop',
    callback_port: String(port),
    state,
  });
  return `${WEB_SITE}/signin?${query.toString()}`;
}

/** Opens the web site's sign-in page in the system browser (does nothing outside the host). */
export async function openOAuthInBrowser(provider: OAuthProviderName, state: string): Promise<void> {
  if (!isHost()) return;
  const port = await invoke<number>('get_auth_port');
  if (typeof port !== 'number' || !Number.isInteger(port) || port <= 0) {
    throw new Error(`no sign-in callback port (${String(port)})`);
  }
  await openExternal(signInPageUrl(provider, port, state));
}

/**
 * Listens to "auth-callback" and "auth-error"; returns the function that stops listening. Events that
 * arrive after stopping are ignored (unlisten is asynchronous on the bridge).
 */
export function listenForAuthCallback(
  onUser: (user: User, callbackState?: string) => void,
  onError: (error: string) => void,
): () => void {
  let active = true;
  const stops: Promise<() => void>[] = [];
  if (isHost()) {
    stops.push(
      listen<{ user?: string; state?: string }>('auth-callback', (payload) => {
        if (!active) return;
        let user: User;
        try {
          user = JSON.parse(payload?.user ?? '') as User;
        } catch (error) {
          onError(`Failed to parse user: ${error instanceof Error ? error.message : String(error)}`);
          return;
        }
        // The browser sign-in's state may come inside the user record or beside it.
        onUser(user, typeof payload?.state === 'string' ? payload.state : undefined);
      }),
      listen<{ error?: string }>('auth-error', (payload) => {
        if (active) onError(String(payload?.error ?? ''));
      }),
    );
  }
  return () => {
    active = false;
    for (const stop of stops) void stop.then((fn) => fn()).catch(() => {});
  };
}
