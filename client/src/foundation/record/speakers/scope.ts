// How far a rename reaches, as last chosen: kept in local storage (JSON text "2" or "3").
import { useCallback, useSyncExternalStore } from 'react';
import { log } from '@/foundation/log';
import type { BindScope } from './rules';

export const BIND_SCOPE_KEY = 'bind_speaker_range';

export function readBindScope(): BindScope {
  try {
    return JSON.parse(localStorage.getItem(BIND_SCOPE_KEY) ?? '"2"') === '3' ? '3' : '2';
  } catch {
    return '2';
  }
}

const listeners = new Set<() => void>();

export function writeBindScope(scope: BindScope): void {
  try {
    localStorage.setItem(BIND_SCOPE_KEY, JSON.stringify(scope));
  } catch (error) {
    log.error('Cannot store the speaker scope:', error);
  }
  for (const l of listeners) l();
}

export function useBindScope(): [BindScope, (scope: BindScope) => void] {
  const scope = useSyncExternalStore((l) => {
    listeners.add(l);
    return () => listeners.delete(l);
  }, readBindScope);
  return [scope, useCallback(writeBindScope, [])];
}
