// The seam between the record screens and the AI chat: a screen describes what the chat is
// about, and the chat area (registered as a shell extension) renders the pane for it.
import { shellExtensions } from './shell/extensions';

export type ChatScene = 400 | 401;
export type ChatAnalyticsScene = 'going' | 'pause' | 'history';

export interface ChatSource {
  /** The page's record key; the conversation starts over when it changes. */
  key: string;
  /** 400 for a live session, 401 for a saved record. */
  scene: ChatScene;
  /** The transcript a question is asked about, read when the question is sent. */
  transcript: () => string;
  /** The live session's running text; while it is not empty every question carries the context. */
  liveText: () => string;
  analyticsScene: () => ChatAnalyticsScene;
}

export interface ChatPaneProps {
  source: ChatSource;
  /** Whether the user has saved records (suggested questions instead of the greeting). */
  hasRecords: boolean;
}

/** The chat pane, or nothing in a build without the chat area. */
export function ChatSlot(props: ChatPaneProps) {
  const Pane = shellExtensions.find((e) => e.ChatPane)?.ChatPane;
  return Pane ? <Pane {...props} /> : null;
}
