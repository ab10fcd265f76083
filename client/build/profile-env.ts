// Turns the build profile into import.meta.env values for the client.
// @ts-expect-error plain ES module shared with the C++ build
import { loadProfile } from '../../config/profile.mjs';

export function clientEnv(): Record<string, string> {
  const { settings, credentials } = loadProfile();
  const env: Record<string, string | boolean> = {
    VITE_PROFILE: settings.profile,
    VITE_API_BASE: settings.apiBase,
    VITE_SPEECH_URL: settings.speechUrl,
    VITE_WEB_SITE_ORIGIN: settings.webSiteOrigin,
    VITE_VERSION: settings.version,
    VITE_VERSION_NAME: settings.versionName,
    VITE_VERSION_CODE: settings.versionCode,
    VITE_DEEP_LINK_SCHEME: settings.deepLinkScheme,
    VITE_PAGE_ORIGIN: settings.pageOrigin,
    VITE_IPC_SCHEME: settings.ipcScheme,
    VITE_FIREBASE_ENABLED: settings.firebase.enabled,
    VITE_FIREBASE_API_KEY: settings.firebase.apiKey,
    VITE_FIREBASE_AUTH_DOMAIN: settings.firebase.authDomain,
    VITE_FIREBASE_PROJECT_ID: settings.firebase.projectId,
    VITE_FIREBASE_STORAGE_BUCKET: settings.firebase.storageBucket,
    VITE_FIREBASE_MESSAGING_SENDER_ID: settings.firebase.messagingSenderId,
    VITE_FIREBASE_APP_ID: settings.firebase.appId,
    VITE_FIREBASE_MEASUREMENT_ID: settings.firebase.measurementId,
    VITE_FIREBASE_DATABASE_URL: settings.firebase.databaseURL,
    VITE_ENC_APP_KEY: credentials.encAppKey,
    VITE_ENC_APP_SECRET: credentials.encAppSecret,
    VITE_PASSPHRASE: credentials.passphrase,
    VITE_SALT: credentials.salt,
  };
  return Object.fromEntries(
    Object.entries(env).map(([k, v]) => [`import.meta.env.${k}`, JSON.stringify(v)]),
  );
}
