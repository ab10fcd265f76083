import { getIdToken, type User as IdentityUser, signOut } from 'firebase/auth';
import { createContext, type ReactNode, useContext, useEffect, useMemo } from 'react';
import { initFirebaseAnalytics } from '../analytics';
import { login as loginRequest } from '../api/catalogue';
import { auth, initAnalytics } from '../firebase';
import { log } from '../log';
import { type User, useUserStore } from './store';

export interface AuthContextValue {
  /** Completes a sign-in made at the identity provider (outside the desktop app). */
  login: (identityUser: IdentityUser) => Promise<User | undefined>;
  /** Signs out; false when the identity provider's sign-out failed (the user stays signed in). */
  logout: () => Promise<boolean>;
}

export async function loginWithIdentityUser(identityUser: IdentityUser): Promise<User | undefined> {
  try {
    const token = await getIdToken(identityUser);
    const user = await loginRequest({ client: 'web', token, provider: 'google.com' });
    if (!user) throw new Error('empty sign-in reply');
    useUserStore.getState().setUser(user);
    return user;
  } catch (error) {
    log.error('account login failed:', error instanceof Error ? error.message : error);
    useUserStore.getState().logout();
    return undefined;
  }
}

export async function logoutEverywhere(): Promise<boolean> {
  const { user, logout } = useUserStore.getState();
  if (user?.provider === 'google.com') {
    try {
      initAnalytics();
      if (auth) await signOut(auth);
    } catch (error) {
      log.error('identity provider sign-out failed:', error);
      return false;
    }
  }
  logout();
  return true;
}

const AuthContext = createContext<AuthContextValue>({
  login: loginWithIdentityUser,
  logout: logoutEverywhere,
});

export function AuthProvider({ children }: { children: ReactNode }) {
  useEffect(() => {
    initFirebaseAnalytics();
  }, []);
  const value = useMemo(() => ({ login: loginWithIdentityUser, logout: logoutEverywhere }), []);
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth(): AuthContextValue {
  return useContext(AuthContext);
}
