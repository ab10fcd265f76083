import i18next, { type TOptions } from 'i18next';
import LanguageDetector from 'i18next-browser-languagedetector';
import { initReactI18next } from 'react-i18next';
import { catalogues, UI_LANGUAGES } from './catalogues';

export const LANGUAGE_STORAGE_KEY = 'i18nextLng';

const resources = Object.fromEntries(
  Object.entries(catalogues).map(([lang, catalogue]) => [lang, { translation: structuredClone(catalogue) }]),
);

export const i18n = i18next.createInstance();

void i18n
  .use(LanguageDetector)
  .use(initReactI18next)
  .init({
    resources,
    fallbackLng: 'en',
    supportedLngs: [...UI_LANGUAGES],
    // zh-CN, fr-CA… resolve to their base catalogue; the detected tag itself is kept and stored.
    nonExplicitSupportedLngs: true,
    load: 'languageOnly',
    // Page paths name pages, not languages: only the stored choice and the web view's languages count.
    detection: {
      order: ['localStorage', 'navigator'],
      lookupLocalStorage: LANGUAGE_STORAGE_KEY,
      caches: ['localStorage'],
    },
    interpolation: { prefix: '{', suffix: '}', escapeValue: false },
    returnNull: false,
    react: { useSuspense: false, transKeepBasicHtmlNodesFor: [] },
    initAsync: false,
  } as Parameters<typeof i18n.init>[0]);

/** Text of `key` ("group.key") in the UI language, placeholders filled; English, then the key, as fallback. */
export function t(key: string, values?: TOptions): string {
  return i18n.t(key, values) as string;
}

/** The catalogue code of the UI language (en, zh, …), as sent to the API server. */
export function uiLanguage(): string {
  return i18n.resolvedLanguage ?? i18n.language?.split('-')[0] ?? 'en';
}
