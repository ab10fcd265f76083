// How the AI chat plugs into the shell: its pane for the record screens, and a fresh
// conversation on every page.
import type { ShellExtension } from '@/foundation/shell/extensions';
import { ChatPane } from './ChatPane';
import { useAIState } from './store';

export const shellExtension: ShellExtension = {
  onPathChange: () => useAIState.getState().destroyStore(),
  ChatPane,
};
