// The seven UI catalogues. Each area keeps its own files, locales/<lang>/<area>.json, each a map
// group → key → text; all files of a language are merged here (same group in several files is fine,
// a key defined twice is a mistake and the later file wins).
export const UI_LANGUAGES = ['en', 'zh', 'ar', 'fr', 'hi', 'ru', 'sw'] as const;
export type UiLanguage = (typeof UI_LANGUAGES)[number];

export type Catalogue = Record<string, Record<string, string>>;

const files = import.meta.glob<Catalogue>('./locales/*/*.json', { eager: true, import: 'default' });

export function mergeCatalogues(entries: [string, Catalogue][]): Record<string, Catalogue> {
  const merged: Record<string, Catalogue> = {};
  for (const [path, content] of entries.sort(([a], [b]) => a.localeCompare(b))) {
    const lang = path.split('/').at(-2) ?? '';
    merged[lang] ??= {};
    const target = merged[lang];
    for (const [group, keys] of Object.entries(content)) {
      target[group] = { ...target[group], ...keys };
    }
  }
  return merged;
}

export const catalogues: Record<string, Catalogue> = mergeCatalogues(Object.entries(files));
