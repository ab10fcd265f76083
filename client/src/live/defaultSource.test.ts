import { beforeEach, describe, expect, it, vi } from 'vitest';

const list = vi.fn();
vi.mock('@/foundation/api/catalogue', () => ({ getLanguageList: () => list() }));

const { pickSourceLanguage } = await import('./store/sourceLanguage');
const { applyDefaultSourceLanguage } = await import('./defaultSource');
const { useTranscribingStore } = await import('./store');

const LIST = [
  { code: 'zh', live_speech: false },
  { code: 'fr', live_speech: true },
  { code: 'en', live_speech: true },
  { code: 'pt-BR', live_speech: true },
];

describe('the source language of a new user', () => {
  it.each([
    [['en-GB', 'fr'], 'en'],
    [['de', 'fr-CA'], 'fr'],
    [['pt-BR'], 'pt-BR'],
    [['pt-PT'], 'pt-BR'],
    [['zh-CN'], 'fr'], // preferred but not recognised live: the first live language
    [[], 'fr'],
  ])('preferred %j gives %s', (preferred, code) => {
    expect(pickSourceLanguage(LIST, preferred, 'zh')).toBe(code);
  });

  it('falls back to the built-in default when the service recognises nothing live', () => {
    expect(pickSourceLanguage([{ code: 'en' }, { code: 'fr', live_speech: false }], ['en'], 'zh')).toBe('zh');
  });

  beforeEach(() => {
    useTranscribingStore.getState().destroy();
  });

  it('applies once the list loads, never over a choice of the user, and comes back after sign-out', async () => {
    list.mockResolvedValueOnce(LIST);
    useTranscribingStore.getState().changeLanguage({ from: 'de' });
    await applyDefaultSourceLanguage(['en-US']);
    expect(useTranscribingStore.getState().from).toBe('de');
    // Sign-out forgets the choice; the next user starts on the recognised default.
    useTranscribingStore.getState().destroy();
    expect(useTranscribingStore.getState().from).toBe('en');
  });
});
