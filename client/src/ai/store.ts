// The AI chat of the shown page: its conversation and whether answers are pending.
import { create } from 'zustand';
import { chatCompletions as postChat } from '@/foundation/api';
import { registerStoreReset } from '@/foundation/user/store';

export interface ChatMessage {
  role: string;
  content: string;
  /** User messages: the question as typed, which is what the pane shows. */
  userInput?: string;
  /** Set when sending this message failed. */
  error?: string;
  /** Local identity, so a late error finds its own message. Never sent. */
  id: number;
  /** User messages: the content carries the transcript. Never sent. */
  withContext?: boolean;
  /** User messages: the model answered it, so it has seen its content. Never sent. */
  answered?: boolean;
}

/**
 * Whether the model has seen the transcript in this conversation: a question that carried it
 * was answered. A pending one may still fail, and failed questions are not sent again.
 */
export function transcriptReachedModel(messages: ChatMessage[]): boolean {
  return messages.some((m) => m.role === 'user' && m.withContext && m.answered);
}

export type NewChatMessage = Omit<ChatMessage, 'id'>;

interface ChatReply {
  error?: unknown;
  choices?: { message?: { role?: string; content?: string } }[];
}

/** How long an answer may take before the question counts as failed. */
export const CHAT_TIMEOUT_MS = 60000;
export const TIMEOUT_ERROR = 'timeout';

interface AIState {
  messages: ChatMessage[];
  isGenerating: boolean;
  /** Page key the conversation belongs to. */
  conversationKey: string;
  /** Answers still out; the dots show while any is pending. */
  pending: number;
  /** Sends `message` with the conversation; resolves false when the reply was dropped by a reset. */
  chatCompletions: (message: NewChatMessage, scene: number) => Promise<boolean>;
  /** Starts over when the page shows another record; keeps the conversation otherwise. */
  bindConversation: (key: string) => void;
  destroyStore: () => void;
}

let nextId = 1;
// Bumped by every reset: a reply that arrives for an older conversation is dropped.
let generation = 0;

class ChatError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ChatError';
  }
}

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object' && 'message' in error)
    return String((error as { message: unknown }).message);
  return 'error';
}

function withTimeout<T>(p: Promise<T>, ms: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new ChatError(TIMEOUT_ERROR)), ms);
  });
  return Promise.race([p, timeout]).finally(() => clearTimeout(timer));
}

const initial = () => ({
  messages: [] as ChatMessage[],
  isGenerating: false,
  pending: 0,
  conversationKey: '',
});

export const useAIState = create<AIState>()((set, get) => ({
  ...initial(),

  chatCompletions: async (message, scene) => {
    const mine = generation;
    const id = nextId++;
    const sent: ChatMessage = { ...message, id };
    // Failed questions stay on screen but are not sent again; the request carries only role and content.
    const history = [...get().messages.filter((m) => !m.error), sent].map(({ role, content }) => ({
      role,
      content,
    }));
    set((s) => ({ messages: [...s.messages, sent], pending: s.pending + 1, isGenerating: true }));
    const fail = (error: unknown): never => {
      const text = errorText(error);
      if (generation === mine) {
        set((s) => ({ messages: s.messages.map((m) => (m.id === id ? { ...m, error: text } : m)) }));
      }
      throw error instanceof Error ? error : new ChatError(text);
    };
    try {
      let reply: ChatReply;
      try {
        reply = await withTimeout(postChat<ChatReply>({ messages: history, scene }), CHAT_TIMEOUT_MS);
      } catch (error) {
        if (generation !== mine) return false;
        return fail(error);
      }
      if (generation !== mine) return false;
      if (reply?.error) return fail(reply.error);
      const answer = reply?.choices?.[0]?.message;
      if (!answer || typeof answer.content !== 'string') return fail('the reply holds no answer');
      set((s) => ({
        messages: [
          ...s.messages.map((m) => (m.id === id ? { ...m, answered: true } : m)),
          { role: answer.role ?? 'assistant', content: answer.content ?? '', id: nextId++ },
        ],
      }));
      return true;
    } finally {
      if (generation === mine) {
        set((s) => ({ pending: Math.max(0, s.pending - 1), isGenerating: s.pending > 1 }));
      }
    }
  },

  bindConversation: (key) => {
    if (get().conversationKey === key) return;
    get().destroyStore();
    set({ conversationKey: key });
  },

  destroyStore: () => {
    generation++;
    set(initial());
  },
}));

registerStoreReset('useAIState', () => useAIState.getState().destroyStore());
