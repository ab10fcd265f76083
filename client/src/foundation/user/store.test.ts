import { afterEach, describe, expect, it, vi } from 'vitest';
import { registerStoreReset, STORE_RESET_ORDER, useUserStore } from './store';

describe('useUserStore', () => {
  afterEach(() => useUserStore.setState({ user: null }));

  it('persists exactly {"state":{"user":…},"version":0} under "user"', () => {
    const user = { uid: 7, token: 'tok', name: 'Ada', avatar: '', provider: 'g', createTime: 1 };
    useUserStore.getState().setUser(user);
    expect(JSON.parse(localStorage.getItem('user') ?? '')).toEqual({ state: { user }, version: 0 });
    useUserStore.getState().logout();
    expect(JSON.parse(localStorage.getItem('user') ?? '')).toEqual({ state: { user: null }, version: 0 });
  });

  it('restores a stored user and ignores another stored version', async () => {
    localStorage.setItem('user', JSON.stringify({ state: { user: { uid: 1, token: 't' } }, version: 0 }));
    await useUserStore.persist.rehydrate();
    expect(useUserStore.getState().user).toEqual({ uid: 1, token: 't' });
    localStorage.setItem('user', JSON.stringify({ state: { user: { uid: 2, token: 'u' } }, version: 3 }));
    await useUserStore.persist.rehydrate();
    expect(useUserStore.getState().user).toBeNull();
  });

  it('resets registered stores in the fixed order at logout, after clearing the user', () => {
    const calls: string[] = [];
    const unregister = [...STORE_RESET_ORDER].reverse().map((name) =>
      registerStoreReset(name, () => {
        expect(useUserStore.getState().user).toBeNull();
        calls.push(name);
      }),
    );
    useUserStore.getState().setUser({ uid: 1, token: 't' });
    useUserStore.getState().logout();
    expect(calls).toEqual([...STORE_RESET_ORDER]);
    for (const u of unregister) u();
  });

  it('keeps resetting the others when one reset throws', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const calls: string[] = [];
    const a = registerStoreReset('useAIState', () => {
      throw new Error('boom');
    });
    const b = registerStoreReset('useSummaryTaskStore', () => calls.push('summary'));
    useUserStore.getState().logout();
    expect(calls).toEqual(['summary']);
    a();
    b();
  });
});
