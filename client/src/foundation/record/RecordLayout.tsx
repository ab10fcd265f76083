// The frame shared by the live page and the saved record: a spinner until the content is ready,
// the chat over the whole width, or the content column, the divider and the resizable side pane.
import { Expand, Loader2, PanelRightClose, X } from 'lucide-react';
import { Tooltip } from 'radix-ui';
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { ChatSlot, type ChatSource } from '@/foundation/chat';
import { SessionBanner, SessionLanguages } from '@/foundation/session';
import { LayoutType, useLayoutStore } from '@/foundation/stores/layout';
import { useRecordListStore } from './listStore';
import { useDividerWidth } from './useDividerWidth';

function Chat({ source }: { source: ChatSource }) {
  const hasRecords = useRecordListStore((s) => s.records.length > 0);
  return <ChatSlot source={source} hasRecords={hasRecords} />;
}

function HeaderButton({
  label,
  onClick,
  className = '',
  children,
}: {
  label: string;
  onClick: () => void;
  className?: string;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      onClick={onClick}
      className={`rounded-lg p-2 text-slate-500 hover:bg-slate-100 ${className}`}
    >
      {children}
    </button>
  );
}

/**
 * The side pane: its header (widen the chat, or close the pane), what the page puts above the
 * chat, and the chat. `closes` names what the close button hides: the whole pane, or the chat
 * where the chat is all the pane holds.
 */
export function ChatPane({
  closes,
  chat,
  children,
}: {
  closes: 'panel' | 'chat';
  chat: ChatSource;
  children?: ReactNode;
}) {
  const { t } = useTranslation();
  const setLayout = useLayoutStore((s) => s.setLayoutState);
  return (
    <>
      <div className="flex h-20 shrink-0 items-center justify-end gap-1 px-4">
        <HeaderButton
          label={t('ai.expand')}
          onClick={() => setLayout({ layoutType: LayoutType.CHAT_FULL_SCREEN })}
        >
          <Expand className="size-4" />
        </HeaderButton>
        <HeaderButton
          label={closes === 'panel' ? t('a11y.close_panel') : t('ai.close')}
          onClick={() => setLayout({ layoutType: LayoutType.CONTENT_FULL_SCREEN })}
        >
          {closes === 'panel' ? (
            <PanelRightClose className="size-4 rtl:-scale-x-100" />
          ) : (
            <X className="size-4" />
          )}
        </HeaderButton>
      </div>
      {children}
      <Chat source={chat} />
    </>
  );
}

function ChatFullScreen({ className, chat }: { className: string; chat: ChatSource }) {
  const { t } = useTranslation();
  const setLayout = useLayoutStore((s) => s.setLayoutState);
  return (
    <div className={`flex h-full flex-col ${className}`}>
      <div className="relative flex h-20 shrink-0 items-center justify-center">
        <SessionLanguages />
        <HeaderButton
          label={t('a11y.close')}
          onClick={() => setLayout({ layoutType: LayoutType.NORMAL })}
          className="absolute end-4"
        >
          <X className="size-4" />
        </HeaderButton>
      </div>
      <SessionBanner />
      <Chat source={chat} />
    </div>
  );
}

interface RecordLayoutProps {
  /** While set, only a spinner shows, carrying this test id. */
  loadingTestId?: string;
  /** The content column; not rendered while loading or while the chat takes the width. */
  children: ReactNode;
  /** What the side pane shows above the chat. */
  paneTop?: ReactNode;
  closes: 'panel' | 'chat';
  /** What the chat is about. */
  chat: ChatSource;
  paneClassName: string;
  chatClassName?: string;
}

export function RecordLayout({
  loadingTestId,
  children,
  paneTop,
  closes,
  chat,
  paneClassName,
  chatClassName = '',
}: RecordLayoutProps) {
  const layoutType = useLayoutStore((s) => s.layoutType);
  // Kept here, above the branches, so the pane keeps its width while the content reloads.
  const { width, onMouseDown } = useDividerWidth(360);

  if (loadingTestId) {
    return (
      <div className="flex h-full items-center justify-center" data-testid={loadingTestId}>
        <Loader2 className="size-6 animate-spin text-blue-600" />
      </div>
    );
  }
  if (layoutType === LayoutType.CHAT_FULL_SCREEN)
    return <ChatFullScreen className={chatClassName} chat={chat} />;

  const contentFull = layoutType === LayoutType.CONTENT_FULL_SCREEN;
  return (
    <Tooltip.Provider delayDuration={300}>
      <div className="flex h-full min-h-0">
        {children}
        {!contentFull && (
          // biome-ignore lint/a11y/noStaticElementInteractions: pointer-only resize handle
          <div
            onMouseDown={onMouseDown}
            className="w-px shrink-0 cursor-col-resize bg-slate-200 hover:bg-blue-400"
            data-testid="divider"
          />
        )}
        <aside
          className={`flex shrink-0 flex-col overflow-hidden ${paneClassName}`}
          style={{ width: contentFull ? 0 : width }}
          aria-hidden={contentFull}
        >
          {!contentFull && (
            <ChatPane closes={closes} chat={chat}>
              {paneTop}
            </ChatPane>
          )}
        </aside>
      </div>
    </Tooltip.Provider>
  );
}
