import i18next, { type TOptions } from 'i18next';
import { initReactI18next } from 'react-i18next';
import { catalogues } from './catalogues';

export const LANGUAGE_STORAGE_KEY = 'i18nextLng';

/**
 * The UI language of a page load: the stored choice, else the first of the web view's preferred
 * languages, else its language. The first candidate wins even without a catalogue (a German-then-French
 * user reads English texts, not French ones, and the server hears "de").
 */
export function chooseUiLanguage(
  stored: string | null,
  preferred: readonly string[] | undefined,
  language: string | undefined,
): string {
  for (const candidate of [stored, ...(preferred ?? []), language]) {
    const tag = typeof candidate === 'string' ? candidate.trim() : '';
    if (tag) return tag;
  }
  return 'en';
}

function readStored(): string | null {
  try {
    return localStorage.getItem(LANGUAGE_STORAGE_KEY);
  } catch {
    return null;
  }
}

/** Chooses the UI language from storage and the web view, stores it and switches the texts to it. */
export function applyUiLanguage(): string {
  const tag = chooseUiLanguage(readStored(), globalThis.navigator?.languages, globalThis.navigator?.language);
  try {
    localStorage.setItem(LANGUAGE_STORAGE_KEY, tag);
  } catch {
    // Storage refused (private mode): the choice then holds for this page load only.
  }
  if (i18n.isInitialized) void i18n.changeLanguage(tag);
  return tag;
}

const resources = Object.fromEntries(
  Object.entries(catalogues).map(([lang, catalogue]) => [lang, { translation: structuredClone(catalogue) }]),
);

export const i18n = i18next.createInstance();

// Page paths name pages, not languages: only the stored choice and the web view's languages count.
void i18n.use(initReactI18next).init({
  lng: applyUiLanguage(),
  resources,
  fallbackLng: 'en',
  // No list of supported languages: i18next would swap a tag without a catalogue for the next
  // candidate or for English, and the tag itself must stay the UI language. zh-CN, fr-CA… read
  // their base catalogue; de-DE finds none and reads English.
  load: 'languageOnly',
  interpolation: { prefix: '{', suffix: '}', escapeValue: false },
  returnNull: false,
  react: { useSuspense: false, transKeepBasicHtmlNodesFor: [] },
  initAsync: false,
} as Parameters<typeof i18n.init>[0]);

/** Text of `key` ("group.key") in the UI language, placeholders filled; English, then the key, as fallback. */
export function t(key: string, values?: TOptions): string {
  return i18n.t(key, values) as string;
}

/** The UI language's tag (en, zh-CN, de-DE…), as stored and sent to the API server. */
export function uiLanguage(): string {
  return i18n.language || 'en';
}

const RTL_LANGUAGES = new Set(['ar', 'fa', 'he', 'iw', 'ur', 'ps', 'sd', 'yi', 'dv', 'ug', 'ckb']);

/** Writing direction of a UI language tag: right to left for Arabic and the other RTL scripts. */
export function textDirection(tag: string): 'ltr' | 'rtl' {
  return RTL_LANGUAGES.has(tag.toLowerCase().split(/[-_]/)[0]) ? 'rtl' : 'ltr';
}

// The page's lang and dir follow the UI language, so screen readers pick the right voice and the
// layout mirrors for right-to-left languages.
function applyDocumentLanguage(tag: string) {
  const root = globalThis.document?.documentElement;
  if (!root) return;
  root.lang = tag;
  root.dir = textDirection(tag);
}
i18n.on('languageChanged', applyDocumentLanguage);
applyDocumentLanguage(uiLanguage());
