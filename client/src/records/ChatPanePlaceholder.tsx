// Slot of the AI chat pane. The chat itself is not part of this build yet; the pane says so.
import { Bot } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { EmptyState } from './EmptyState';

export function ChatPanePlaceholder() {
  const { t } = useTranslation();
  return (
    <EmptyState
      icon={Bot}
      testId="chat-placeholder"
      className="min-h-0 flex-1 justify-center gap-3 px-6"
      tileClassName="size-12 bg-gradient-to-br from-violet-500 to-blue-500 text-white shadow-sm"
    >
      <p className="text-sm font-medium text-slate-700">{t('record.ai_chat_title')}</p>
      <p className="max-w-[240px] text-xs leading-5 text-slate-500">{t('record.ai_chat_not_available')}</p>
    </EmptyState>
  );
}
