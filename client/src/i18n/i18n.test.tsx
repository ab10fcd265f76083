import { cleanup, render, screen } from '@testing-library/react';
import { Trans } from 'react-i18next';
import { afterEach, describe, expect, it } from 'vitest';
import { catalogues, mergeCatalogues } from './catalogues';
import { Fill } from './Fill';
import { i18n, t } from './index';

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
