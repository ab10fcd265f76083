import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { Trans } from 'react-i18next';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { catalogues, mergeCatalogues } from './catalogues';
import { Fill } from './Fill';
import { applyUiLanguage, i18n, LANGUAGE_STORAGE_KEY, t, textDirection, uiLanguage } from './index';

describe('text lookup', () => {
  afterEach(() => {
    cleanup();
    return i18n.changeLanguage('en');
  });

  it('fills placeholders and falls back to English, then to the key', async () => {
    i18n.addResource('en', 'translation', 'test.items', '{count} items');
    expect(t('test.items', { count: 3 })).toBe('3 items');
    await i18n.changeLanguage('fr');
    expect(t('signin.mushy_cuddly_bumblebee_read')).toBe('Continuer');
    expect(t('test.items', { count: 2 })).toBe('2 items');
    expect(t('nothing.here')).toBe('nothing.here');
  });

  it('resolves a regional tag to its base catalogue', async () => {
    await i18n.changeLanguage('zh-CN');
    expect(t('common.history')).toBe('历史记录');
    await i18n.changeLanguage('de-DE');
    expect(t('common.history')).toBe('History');
  });

  it('renders tag texts as elements', () => {
    render(
      <Trans
        i18n={i18n}
        i18nKey="signin.formal_helpful_cat_transform"
        components={{ email: <Fill value={<span data-testid="email">a@b.co</span>} /> }}
      />,
    );
    expect(screen.getByTestId('email')).toHaveTextContent('a@b.co');
  });

  it('holds the same keys in all seven catalogues', () => {
    const keys = (lang: string) =>
      Object.entries(catalogues[lang])
        .flatMap(([g, ks]) => Object.keys(ks).map((k) => `${g}.${k}`))
        .sort();
    const en = keys('en');
    for (const lang of ['zh', 'ar', 'fr', 'hi', 'ru', 'sw']) expect(keys(lang), lang).toEqual(en);
  });

  it('merges area files group by group', () => {
    const merged = mergeCatalogues([
      ['./locales/en/a.json', { record: { x: 'X' } }],
      ['./locales/en/b.json', { record: { y: 'Y' }, ai: { z: 'Z' } }],
    ]);
    expect(merged.en).toEqual({ record: { x: 'X', y: 'Y' }, ai: { z: 'Z' } });
  });
});

describe('UI language', () => {
  const KEY = 'common.history';
  beforeEach(() => localStorage.clear());
  afterEach(() => {
    vi.restoreAllMocks();
    return i18n.changeLanguage('en');
  });

  it.each([
    // stored, preferred languages, web view language → UI language (stored and sent), text
    [null, ['de-DE', 'fr-FR'], 'de-DE', 'de-DE', 'History'],
    [null, ['zh-CN', 'en-US'], 'zh-CN', 'zh-CN', '历史记录'],
    [null, ['fr'], 'fr', 'fr', catalogues.fr.common.history],
    [null, ['sw-KE', 'ar'], 'sw-KE', 'sw-KE', catalogues.sw.common.history],
    ['hi', ['en-US'], 'en-US', 'hi', catalogues.hi.common.history],
    [null, [], 'ru-RU', 'ru-RU', catalogues.ru.common.history],
    [null, [' ', ''], '', 'en', 'History'],
  ])('stored %s, preferred %j, language %s → %s', async (stored, preferred, language, tag, text) => {
    if (stored !== null) localStorage.setItem(LANGUAGE_STORAGE_KEY, stored);
    vi.spyOn(navigator, 'languages', 'get').mockReturnValue(preferred);
    vi.spyOn(navigator, 'language', 'get').mockReturnValue(language);
    expect(applyUiLanguage()).toBe(tag);
    await waitFor(() => expect(uiLanguage()).toBe(tag));
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe(tag);
    expect(t(KEY)).toBe(text);
  });
});

describe('page language and direction', () => {
  afterEach(() => i18n.changeLanguage('en'));

  it.each([
    ['ar', 'rtl'],
    ['ar-EG', 'rtl'],
    ['he_IL', 'rtl'],
    ['en-US', 'ltr'],
    ['arn', 'ltr'], // Mapudungun: a prefix of "ar" is not Arabic
    ['zh-CN', 'ltr'],
  ])('%s reads %s', (tag, dir) => expect(textDirection(tag)).toBe(dir));

  it('switching the UI language sets lang and dir on the page', async () => {
    await i18n.changeLanguage('ar');
    expect(document.documentElement.dir).toBe('rtl');
    expect(document.documentElement.lang).toBe('ar');
    await i18n.changeLanguage('fr');
    expect(document.documentElement.dir).toBe('ltr');
  });
});
