import { create } from 'zustand';
import { registerStoreReset } from '../user/store';

interface RouteGuardFields {
  needGuard: boolean;
  intercept: boolean;
  pendingNavigation: string;
}

interface RouteGuardState extends RouteGuardFields {
  setState: (partial: Partial<RouteGuardFields>) => void;
  destroy: () => void;
}

const initial: RouteGuardFields = { needGuard: false, intercept: false, pendingNavigation: '' };

/** Leave-guard flags (set by the live session while it runs). */
export const useRouteGuard = create<RouteGuardState>()((set) => ({
  ...initial,
  setState: (partial) => set(partial),
  destroy: () => set({ ...initial }),
}));

registerStoreReset('useRouteGuard', () => useRouteGuard.getState().destroy());
