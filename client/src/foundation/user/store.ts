import { useEffect, useState } from 'react';
import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';
import { log } from '../log';

/** The signed-in user record as the API server returns it from a sign-in (stored whole). */
export interface User {
  uid: number | string;
  token: string;
  name?: string;
  avatar?: string;
  provider?: string;
  createTime?: number;
  /** Echo of the browser sign-in's `state` when the record came through the desktop flow. */
  state?: string;
  [extra: string]: unknown;
}

interface UserState {
  user: User | null;
  setUser: (user: User) => void;
  logout: () => void;
  destroyStores: () => void;
}

/**
 * Per-user stores, in the order sign-out resets them. Stores built elsewhere register their reset
 * function under their name with `registerStoreReset`; a store that was never loaded still holds its
 * initial state, so there is nothing to reset for it.
 */
export const STORE_RESET_ORDER = [
  'useAIState',
  'useFileTranscribeStore',
  'useRecordListStore',
  'useRouteGuard',
  'useTranscribingStore',
  'useRecordStore',
  'useSummaryTaskStore',
] as const;
export type ResettableStore = (typeof STORE_RESET_ORDER)[number];

const resetters = new Map<ResettableStore, () => void>();

/** Registers (or replaces) the reset function of a per-user store; returns an unregister function. */
export function registerStoreReset(name: ResettableStore, reset: () => void): () => void {
  resetters.set(name, reset);
  return () => {
    if (resetters.get(name) === reset) resetters.delete(name);
  };
}

/**
 * What an expired sign-in interrupts: parts of the app with work under way (an upload, a
 * recording) register a function that names it, in the user's language, in a few words each.
 */
const interruptions = new Map<string, () => string[]>();

export function registerInterruption(name: string, describe: () => string[]): () => void {
  interruptions.set(name, describe);
  return () => {
    if (interruptions.get(name) === describe) interruptions.delete(name);
  };
}

export const SIGNED_OUT_NOTICE_KEY = 'signed-out-notice';

/**
 * Signs out after the service refused the sign-in. The sign-in page, shown after the reload that
 * follows, says why and what was interrupted (the stores are emptied, so it is named first).
 */
export function signOutExpired(): void {
  const interrupted: string[] = [];
  for (const [name, describe] of interruptions) {
    try {
      interrupted.push(...describe());
    } catch (error) {
      log.error(`describing what ${name} interrupts failed:`, error);
    }
  }
  try {
    sessionStorage.setItem(SIGNED_OUT_NOTICE_KEY, JSON.stringify({ interrupted }));
  } catch {
    // Storage full or refused: the sign-out itself must still happen.
  }
  useUserStore.getState().logout();
}

/** The notice left by `signOutExpired`, once (it is removed as it is read). */
export function takeSignedOutNotice(): { interrupted: string[] } | null {
  try {
    const raw = sessionStorage.getItem(SIGNED_OUT_NOTICE_KEY);
    if (raw === null) return null;
    sessionStorage.removeItem(SIGNED_OUT_NOTICE_KEY);
    const parsed = JSON.parse(raw) as { interrupted?: unknown };
    const list = Array.isArray(parsed?.interrupted)
      ? parsed.interrupted.filter((x) => typeof x === 'string')
      : [];
    return { interrupted: list };
  } catch {
    return null;
  }
}

const COOKIE_MAX_AGE = 1209600; // 14 days

function writeCookie(name: string, value: string, maxAge: number): void {
  if (typeof document === 'undefined') return;
  // Ignored by the web view on the host's custom page scheme; kept for pages served over http(s).
  // biome-ignore lint/suspicious/noDocumentCookie: a plain cookie write is all this needs
  document.cookie = `${name}=${encodeURIComponent(value)}; Max-Age=${maxAge}; Path=/; Secure; SameSite=Lax`;
}

export const USER_STORAGE_KEY = 'user';

export const useUserStore = create<UserState>()(
  persist(
    (set, get) => ({
      user: null,
      setUser: (user) => {
        writeCookie('UID', String(user.uid), COOKIE_MAX_AGE);
        writeCookie('X-Token', user.token, COOKIE_MAX_AGE);
        set({ user });
      },
      logout: () => {
        writeCookie('UID', '', 0);
        writeCookie('X-Token', '', 0);
        set({ user: null });
        get().destroyStores();
      },
      destroyStores: () => {
        for (const name of STORE_RESET_ORDER) {
          const reset = resetters.get(name);
          if (!reset) continue;
          try {
            reset();
          } catch (error) {
            log.error(`reset of ${name} failed:`, error);
          }
        }
      },
    }),
    {
      name: USER_STORAGE_KEY,
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: (state) => ({ user: state.user }),
      // A stored form of another version is not ours to interpret: start signed out.
      migrate: () => ({ user: null }),
    },
  ),
);

/** True once the stored user has been read back (screens that decide on the user wait for it). */
export function useUserHydrated(): boolean {
  const [hydrated, setHydrated] = useState(useUserStore.persist.hasHydrated());
  useEffect(() => {
    if (useUserStore.persist.hasHydrated()) setHydrated(true);
    return useUserStore.persist.onFinishHydration(() => setHydrated(true));
  }, []);
  return hydrated;
}
