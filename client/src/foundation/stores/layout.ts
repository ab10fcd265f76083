import { create } from 'zustand';

export enum LayoutType {
  NORMAL = 'normal',
  CONTENT_FULL_SCREEN = 'content_full_screen',
  CHAT_FULL_SCREEN = 'chat_full_screen',
}

interface LayoutState {
  layoutType: LayoutType;
  highlighting: boolean;
  setLayoutState: (partial: Partial<Pick<LayoutState, 'layoutType' | 'highlighting'>>) => void;
}

/** How the record screens divide the window. Not persisted, not reset at sign-out. */
export const useLayoutStore = create<LayoutState>()((set) => ({
  layoutType: LayoutType.NORMAL,
  highlighting: false,
  setLayoutState: (partial) => set(partial),
}));
