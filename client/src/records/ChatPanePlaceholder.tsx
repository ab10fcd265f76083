// Slot of the AI chat pane. The chat itself is not part of this build yet; the pane says so.
import { Bot } from 'lucide-react';
import { useTranslation } from 'react-i18next';

export function ChatPanePlaceholder() {
  const { t } = useTranslation();
  return (
    <div
      className="flex min-h-0 flex-1 flex-col items-center justify-center gap-3 px-6 text-center"
      data-testid="chat-placeholder"
    >
      <div className="flex size-12 items-center justify-center rounded-2xl bg-gradient-to-br from-violet-500 to-blue-500 text-white shadow-sm">
        <Bot className="size-6" aria-hidden />
      </div>
      <p className="text-sm font-medium text-slate-700">{t('record.ai_chat_title')}</p>
      <p className="max-w-[240px] text-xs leading-5 text-slate-500">{t('record.ai_chat_not_available')}</p>
    </div>
  );
}
