/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_PROFILE: string;
  readonly VITE_API_BASE: string;
  readonly VITE_SPEECH_URL: string;
  readonly VITE_WEB_SITE_ORIGIN: string;
  readonly VITE_VERSION: string;
  readonly VITE_VERSION_NAME: string;
  readonly VITE_VERSION_CODE: string;
  readonly VITE_DEEP_LINK_SCHEME: string;
  readonly VITE_PAGE_ORIGIN: string;
  readonly VITE_IPC_SCHEME: string;
  readonly VITE_FIREBASE_ENABLED: boolean;
  readonly VITE_FIREBASE_API_KEY: string;
  readonly VITE_FIREBASE_AUTH_DOMAIN: string;
  readonly VITE_FIREBASE_PROJECT_ID: string;
  readonly VITE_FIREBASE_STORAGE_BUCKET: string;
  readonly VITE_FIREBASE_MESSAGING_SENDER_ID: string;
  readonly VITE_FIREBASE_APP_ID: string;
  readonly VITE_FIREBASE_MEASUREMENT_ID: string;
  readonly VITE_FIREBASE_DATABASE_URL: string;
  readonly VITE_ENC_APP_KEY: string;
  readonly VITE_ENC_APP_SECRET: string;
  readonly VITE_PASSPHRASE: string;
  readonly VITE_SALT: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
