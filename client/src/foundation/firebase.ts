// The provider project shared by the identity provider (sign-in outside the desktop app) and the
// analytics service. Set up once, on first use.
import { type Analytics, getAnalytics, isSupported } from 'firebase/analytics';
import { type FirebaseApp, initializeApp } from 'firebase/app';
import { type Auth, GoogleAuthProvider, getAuth, OAuthProvider } from 'firebase/auth';
import { log } from './log';

const settings = {
  apiKey: import.meta.env.VITE_FIREBASE_API_KEY,
  authDomain: import.meta.env.VITE_FIREBASE_AUTH_DOMAIN,
  projectId: import.meta.env.VITE_FIREBASE_PROJECT_ID,
  storageBucket: import.meta.env.VITE_FIREBASE_STORAGE_BUCKET,
  messagingSenderId: import.meta.env.VITE_FIREBASE_MESSAGING_SENDER_ID,
  appId: import.meta.env.VITE_FIREBASE_APP_ID,
  measurementId: import.meta.env.VITE_FIREBASE_MEASUREMENT_ID,
  databaseURL: import.meta.env.VITE_FIREBASE_DATABASE_URL || undefined,
};

let app: FirebaseApp | null = null;
let analytics: Analytics | null = null;
export let auth: Auth | null = null;
export let googleAuthProvider: GoogleAuthProvider | null = null;
export let appleAuthProvider: OAuthProvider | null = null;
let initialised = false;

/** Sets up the project, `auth` and the two provider handles; returns the analytics handle or null. */
export function initAnalytics(): Analytics | null {
  if (initialised) return analytics;
  initialised = true;
  try {
    app = initializeApp(settings);
    auth = getAuth(app);
    auth.languageCode = 'en';
    googleAuthProvider = new GoogleAuthProvider();
    appleAuthProvider = new OAuthProvider('apple.com');
  } catch (error) {
    log.error('identity provider set-up failed:', error);
    return null;
  }
  // Builds without an analytics project (the local profile) keep the handle null: tracking then
  // degrades to a console warning.
  // (Some tool chains hand the setting over as text, so compare its text form.)
  if (String(import.meta.env.VITE_FIREBASE_ENABLED) !== 'true') return null;
  try {
    analytics = getAnalytics(app);
    void isSupported().catch(() => false);
  } catch (error) {
    log.error('analytics set-up failed:', error);
    analytics = null;
  }
  return analytics;
}
