import { create } from 'zustand';

export enum LayoutType {
  NORMAL = 'normal',
  CONTENT_FULL_SCREEN = 'content_full_screen',
  CHAT_FULL_SCREEN = 'chat_full_screen',
}

interface LayoutState {
  layoutType: LayoutType;
  highlighting: boolean;
  /** Whether the history panel of the transcribe section is open. */
  historyOpen: boolean;
  setLayoutState: (
    partial: Partial<Pick<LayoutState, 'layoutType' | 'highlighting' | 'historyOpen'>>,
  ) => void;
}

/** How the record screens divide the window. Not persisted, not reset at sign-out. */
export const useLayoutStore = create<LayoutState>()((set) => ({
  layoutType: LayoutType.NORMAL,
  highlighting: false,
  historyOpen: true,
  setLayoutState: (partial) => set(partial),
}));
