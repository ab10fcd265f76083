// The AI chat pane: the conversation, suggested questions or the greeting, the question box.
import { ArrowUp, Bot, TriangleAlert } from 'lucide-react';
import { type KeyboardEvent, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Trans, useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { EventName, firebaseAnalytics } from '@/foundation/analytics';
import type { ChatPaneProps, ChatSource } from '@/foundation/chat';
import { log } from '@/foundation/log';
import { MarkdownContent } from '@/foundation/markdown/MarkdownContent';
import { useUserStore } from '@/foundation/user/store';
import { questionContent } from './context';
import { type ChatMessage, TIMEOUT_ERROR, transcriptReachedModel, useAIState } from './store';

const EDGE_TOLERANCE_PX = 4;

function useAsk(source: ChatSource) {
  const { t } = useTranslation();
  return useCallback(
    async (question: string, suggested = false) => {
      const q = question.trim();
      if (!q) return;
      const st = useAIState.getState();
      const content = questionContent(q, {
        transcript: source.transcript(),
        contextSent: transcriptReachedModel(st.messages),
        liveText: source.liveText(),
        forceContext: suggested,
      });
      firebaseAnalytics.track(
        suggested ? EventName.CO_TRANS_AI_QUERY_CLICK : EventName.CO_TRANS_AI_CHAT_CLICK,
        {
          scene: source.analyticsScene(),
        },
      );
      try {
        const withContext = content !== q;
        if (await st.chatCompletions({ role: 'user', content, userInput: q, withContext }, source.scene)) {
          firebaseAnalytics.track(EventName.CO_TRANSCRIBLE_ASKAI_SUCCESS);
        }
      } catch (error) {
        log.error('Chat failed:', error);
        firebaseAnalytics.track(EventName.CO_TRANSCRIBLE_ASKAI_FAIL);
        toast.error(t('ai.basic_sweet_dingo_dash'));
      }
    },
    [source, t],
  );
}

function UserBubble({ message, onAskAgain }: { message: ChatMessage; onAskAgain: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="flex flex-col items-end gap-1" data-testid="chat-user-message">
      <div className="flex max-w-[85%] items-center gap-2">
        {message.error && (
          <span
            className="flex size-5 shrink-0 items-center justify-center rounded-full bg-amber-400 text-white"
            data-testid="chat-warning"
            title={message.error}
          >
            <TriangleAlert className="size-3" aria-hidden />
          </span>
        )}
        <p className="whitespace-pre-wrap break-words rounded-2xl bg-slate-100 px-4 py-2.5 text-sm text-slate-900">
          {message.userInput ?? message.content}
        </p>
      </div>
      {message.error && (
        <p className="flex items-center gap-2 text-xs text-slate-500">
          {message.error === TIMEOUT_ERROR ? t('ai.timed-out') : t('ai.send-failed')}
          <button type="button" onClick={onAskAgain} className="font-medium text-blue-600 hover:underline">
            {t('ai.ask-again')}
          </button>
        </p>
      )}
    </div>
  );
}

function PendingDots() {
  return (
    <div className="flex items-center gap-2" data-testid="chat-pending">
      <span className="flex size-6 items-center justify-center rounded-full bg-gradient-to-br from-violet-500 to-blue-500 text-white">
        <Bot className="size-3.5" aria-hidden />
      </span>
      <span className="flex gap-1">
        {[0, 200, 400, 600].map((delay) => (
          <span
            key={delay}
            className="size-1.5 animate-pulse rounded-full bg-slate-400"
            style={{ animationDelay: `${delay}ms` }}
          />
        ))}
      </span>
    </div>
  );
}

function Conversation({ onAsk }: { onAsk: (q: string) => void }) {
  const messages = useAIState((s) => s.messages);
  const generating = useAIState((s) => s.isGenerating);
  const ref = useRef<HTMLDivElement>(null);
  const [fade, setFade] = useState({ top: false, bottom: false });

  const measure = useCallback(() => {
    const el = ref.current;
    if (!el) return;
    setFade({
      top: el.scrollTop > EDGE_TOLERANCE_PX,
      bottom: el.scrollTop + el.clientHeight < el.scrollHeight - EDGE_TOLERANCE_PX,
    });
  }, []);
  // New messages and the dots scroll into view.
  // biome-ignore lint/correctness/useExhaustiveDependencies: runs when the conversation grows
  useLayoutEffect(() => {
    const el = ref.current;
    if (el) el.scrollTop = el.scrollHeight;
    measure();
  }, [messages.length, generating, measure]);

  return (
    <div className="relative mx-auto w-full max-w-[984px]" style={{ height: 'calc(100vh - 334px)' }}>
      <div
        ref={ref}
        onScroll={measure}
        className="h-full overflow-y-auto px-5 py-4"
        data-testid="chat-conversation"
      >
        <div className="flex flex-col gap-4">
          {messages.map((m) =>
            m.role === 'user' ? (
              <UserBubble key={m.id} message={m} onAskAgain={() => onAsk(m.userInput ?? m.content)} />
            ) : (
              <MarkdownContent
                key={m.id}
                content={m.content}
                html="text"
                data-testid="chat-answer"
                className="max-w-[95%] text-sm leading-6 text-slate-800 [&_blockquote]:border-l-2 [&_blockquote]:border-slate-200 [&_blockquote]:pl-3 [&_blockquote]:text-slate-600 [&_h2]:font-semibold [&_li]:ml-5 [&_ol]:list-decimal [&_p]:my-1.5 [&_ul]:list-disc"
              />
            ),
          )}
          {generating && <PendingDots />}
        </div>
      </div>
      {fade.top && (
        <div className="pointer-events-none absolute inset-x-0 top-0 h-[60px] bg-gradient-to-b from-white to-transparent" />
      )}
      {fade.bottom && (
        <div className="pointer-events-none absolute inset-x-0 bottom-0 h-[60px] bg-gradient-to-t from-white to-transparent" />
      )}
    </div>
  );
}

function Welcome({ hasRecords, onSuggest }: { hasRecords: boolean; onSuggest: (q: string) => void }) {
  const { t } = useTranslation();
  const name = useUserStore((s) => s.user?.name ?? '');
  if (hasRecords) {
    return (
      <div
        className="mx-auto flex w-full max-w-[984px] flex-1 flex-col justify-end gap-2 px-5 pb-4"
        data-testid="chat-suggestions"
      >
        <p className="text-xs font-medium text-slate-500">{t('ai.only_tasty_tiger_stab')}</p>
        {['ai.antsy_helpful_jackdaw_lock', 'ai.vivid_due_eel_grow'].map((k) => (
          <button
            key={k}
            type="button"
            onClick={() => onSuggest(t(k))}
            className="self-start rounded-xl border border-slate-200 bg-white px-3 py-2 text-left text-sm text-slate-700 hover:border-blue-300 hover:text-blue-700"
          >
            {t(k)}
          </button>
        ))}
      </div>
    );
  }
  return (
    <div
      className="flex flex-1 flex-col items-center justify-center gap-3 px-6 text-center"
      data-testid="chat-greeting"
    >
      <span className="flex size-12 items-center justify-center rounded-2xl bg-gradient-to-br from-violet-500 to-blue-500 text-white shadow-sm">
        <Bot className="size-6" aria-hidden />
      </span>
      <p className="text-base font-semibold text-slate-900">
        <Trans
          i18nKey="ai.greeting"
          values={{ name }}
          components={{
            1: (
              <span className="bg-gradient-to-r from-violet-500 to-blue-500 bg-clip-text text-transparent" />
            ),
          }}
        />
      </p>
      <p className="text-sm text-slate-500">{t('ai.how-can-i-help-you-today')}</p>
    </div>
  );
}

function QuestionBox({ onSend }: { onSend: (q: string) => void }) {
  const { t } = useTranslation();
  const [value, setValue] = useState('');
  const ref = useRef<HTMLTextAreaElement>(null);

  // Grows from one to three lines.
  // biome-ignore lint/correctness/useExhaustiveDependencies: measured whenever the text changes
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.style.height = '24px';
    el.style.height = `${Math.min(72, Math.max(24, el.scrollHeight))}px`;
  }, [value]);

  const send = () => {
    if (!value.trim()) return;
    const q = value;
    setValue('');
    onSend(q);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    // Enter that confirms an input method's composition (Chinese, Japanese) is not a send.
    if (e.key !== 'Enter' || e.shiftKey || e.nativeEvent.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    send();
  };
  return (
    <div className="mx-auto w-full max-w-[984px] px-4">
      <div className="flex items-end gap-2 rounded-2xl border border-slate-200 bg-white px-3 py-2 shadow-sm focus-within:border-blue-400 focus-within:outline-2 focus-within:outline-offset-2 focus-within:outline-blue-600">
        <textarea
          ref={ref}
          rows={1}
          value={value}
          onChange={(e) => setValue(e.target.value)}
          onKeyDown={onKeyDown}
          placeholder={t('ai.minor_key_gazelle_ripple')}
          data-testid="chat-input"
          className="min-w-0 flex-1 resize-none bg-transparent text-sm leading-6 text-slate-900 outline-none placeholder:text-slate-400"
          style={{ height: 24 }}
        />
        <button
          type="button"
          aria-label={t('ai.send')}
          onClick={send}
          data-testid="chat-send"
          className="flex size-7 shrink-0 items-center justify-center rounded-full bg-blue-600 text-white hover:bg-blue-700 disabled:opacity-50"
          disabled={!value.trim()}
        >
          <ArrowUp className="size-4" aria-hidden />
        </button>
      </div>
      <p className="py-2 text-center text-[11px] text-slate-400">{t('record.lexora-ke-neng-hui-fan-cuo')}</p>
    </div>
  );
}

export function ChatPane({ source, hasRecords }: ChatPaneProps) {
  const empty = useAIState((s) => s.messages.length === 0);
  const ask = useAsk(source);
  useEffect(() => {
    useAIState.getState().bindConversation(source.key);
  }, [source.key]);
  return (
    <div className="flex min-h-0 flex-1 flex-col bg-white" data-testid="ai-chat">
      {empty ? (
        <Welcome hasRecords={hasRecords} onSuggest={(q) => void ask(q, true)} />
      ) : (
        <Conversation onAsk={(q) => void ask(q)} />
      )}
      <QuestionBox onSend={(q) => void ask(q)} />
    </div>
  );
}
