// Google / Apple sign-in. Inside the desktop app it runs in the system browser and comes back as a
// host event; elsewhere the identity provider's pop-up and Apple's web sign-in are used.
import { signInWithPopup } from 'firebase/auth';
import { useCallback, useEffect, useRef, useState } from 'react';
import { EventName, firebaseAnalytics } from '../analytics';
import { login } from '../api/catalogue';
import { auth, googleAuthProvider, initAnalytics } from '../firebase';
import { isHost } from '../host';
import { log } from '../log';
import { useAuth } from '../user/auth';
import {
  generateState,
  listenForAuthCallback,
  type OAuthProviderName,
  openOAuthInBrowser,
} from '../user/desktopSignIn';
import { type User, useUserStore } from '../user/store';

const TAG = '[DesktopShell]';

interface AppleAuthorization {
  authorization?: { code?: string; id_token?: string };
  user?: { email?: string };
}
declare global {
  interface Window {
    AppleID?: { auth: { signIn: () => Promise<AppleAuthorization> } };
  }
}

/** Checks a callback's user record before it becomes the signed-in user. */
export function acceptCallbackUser(
  record: unknown,
  expectedState: string | null,
  callbackState?: string,
): User {
  if (expectedState === null) throw new Error('no browser sign-in is pending');
  if (!record || typeof record !== 'object') throw new Error('user record is not an object');
  const { state: recordState, ...user } = record as User;
  // Every browser sign-in started here sends a state: a callback without it could come from anyone
  // who can reach the loopback port or hand the app a link.
  const states = [recordState, callbackState].filter((s) => s !== undefined);
  if (states.length === 0) throw new Error('sign-in state is missing');
  if (states.some((s) => s !== expectedState)) throw new Error('sign-in state does not match');
  if (user.uid == null || user.uid === '' || typeof user.token !== 'string' || !user.token) {
    throw new Error('user record lacks uid or token');
  }
  return user as User;
}

/**
 * Provider sign-in state for the e-mail step. `active` is true while that step is shown: only then
 * are host callbacks heard, and only one that answers the browser sign-in started here is taken.
 */
export function useProviderSignIn(active: boolean, onSignedIn: () => void) {
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const pendingState = useRef<string | null>(null);
  const { login: loginIdentityUser } = useAuth();
  const onSignedInRef = useRef(onSignedIn);
  onSignedInRef.current = onSignedIn;

  const setBusyBoth = useCallback((value: boolean) => {
    busyRef.current = value;
    setBusy(value);
  }, []);

  useEffect(() => {
    if (!active || !isHost()) return;
    const stop = listenForAuthCallback(
      (record, callbackState) => {
        if (pendingState.current === null) return; // not started here: ignore
        setBusyBoth(true);
        try {
          const user = acceptCallbackUser(record, pendingState.current, callbackState);
          pendingState.current = null;
          useUserStore.getState().setUser(user);
          firebaseAnalytics.track(EventName.LOGIN_SUCCESSFUL);
          onSignedInRef.current();
        } catch (error) {
          log.error(`${TAG} auth callback failed:`, error instanceof Error ? error.message : error);
          firebaseAnalytics.track(EventName.LOGIN_FAILED);
        }
        setBusyBoth(false);
      },
      (error) => {
        if (pendingState.current === null) return;
        pendingState.current = null;
        log.error(`${TAG} auth callback error:`, error);
        firebaseAnalytics.track(EventName.LOGIN_FAILED);
        setBusyBoth(false);
      },
    );
    return () => {
      stop();
    };
  }, [active, setBusyBoth]);

  const start = useCallback(
    async (provider: OAuthProviderName) => {
      if (busyRef.current) return;
      setBusyBoth(true);
      const label = provider === 'google' ? 'Google' : 'Apple';
      if (isHost()) {
        const state = generateState();
        pendingState.current = state;
        try {
          await openOAuthInBrowser(provider, state);
        } catch (error) {
          pendingState.current = null;
          log.error(`${label} login failed:`, error);
          if (provider === 'google') firebaseAnalytics.track(EventName.LOGIN_FAILED);
          setBusyBoth(false);
        }
        return; // stays busy until the host reports back
      }
      if (provider === 'google') {
        try {
          initAnalytics();
          if (!auth || !googleAuthProvider) throw new Error('identity provider is not set up');
          const result = await signInWithPopup(auth, googleAuthProvider);
          const user = await loginIdentityUser(result.user);
          if (user) {
            firebaseAnalytics.track(EventName.LOGIN_SUCCESSFUL);
            onSignedInRef.current();
            return;
          }
        } catch (error) {
          log.error('Google login failed:', error);
        }
        firebaseAnalytics.track(EventName.LOGIN_FAILED);
        setBusyBoth(false);
        return;
      }
      try {
        initAnalytics();
        if (!window.AppleID) throw new Error("Apple's sign-in script is not loaded");
        const reply = await window.AppleID.auth.signIn();
        const user = await login({
          client: 'web',
          authCode: reply.authorization?.code,
          provider: 'apple.com',
          token: reply.authorization?.id_token,
          fullName: reply.user?.email ?? '',
        });
        if (!user) throw new Error('empty sign-in reply');
        useUserStore.getState().setUser(user);
        onSignedInRef.current();
      } catch (error) {
        log.error('Apple login failed:', error);
        setBusyBoth(false);
      }
    },
    [loginIdentityUser, setBusyBoth],
  );

  return { busy, start };
}
