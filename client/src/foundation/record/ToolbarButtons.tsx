// Round buttons of the floating toolbars (live page and saved record), and the three that switch
// the record screens' layout: the AI pane, highlight mode and full screen.
import { Highlighter, Maximize2, Minimize2, Sparkles } from 'lucide-react';
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { LayoutType, useLayoutStore } from '@/foundation/stores/layout';
import { Tip } from './Tip';

export function ToolbarButton({
  label,
  active,
  onClick,
  children,
}: {
  label: string;
  active?: boolean;
  onClick?: () => void;
  children: ReactNode;
}) {
  return (
    <Tip label={label}>
      <button
        type="button"
        aria-label={label}
        aria-pressed={active}
        onClick={onClick}
        className={`flex size-9 items-center justify-center rounded-full transition-colors ${active ? 'bg-blue-50 text-blue-600' : 'text-slate-600 hover:bg-slate-100'}`}
      >
        {children}
      </button>
    </Tip>
  );
}

function useContentFull() {
  const contentFull = useLayoutStore((s) => s.layoutType === LayoutType.CONTENT_FULL_SCREEN);
  const setLayout = useLayoutStore((s) => s.setLayoutState);
  const flip = () =>
    setLayout({ layoutType: contentFull ? LayoutType.NORMAL : LayoutType.CONTENT_FULL_SCREEN });
  return { contentFull, flip };
}

/** Shows or hides the side pane; pressed while it shows. */
export function AiPaneButton() {
  const { t } = useTranslation();
  const { contentFull, flip } = useContentFull();
  return (
    <ToolbarButton label={t('a11y.ai_pane')} onClick={flip} active={!contentFull}>
      <Sparkles className="size-4" />
    </ToolbarButton>
  );
}

export function HighlightModeButton() {
  const { t } = useTranslation();
  const highlighting = useLayoutStore((s) => s.highlighting);
  const setLayout = useLayoutStore((s) => s.setLayoutState);
  return (
    <ToolbarButton
      label={t('record.highlight')}
      active={highlighting}
      onClick={() => setLayout({ highlighting: !highlighting })}
    >
      <Highlighter className="size-4" />
    </ToolbarButton>
  );
}

export function FullScreenButton() {
  const { t } = useTranslation();
  const { contentFull, flip } = useContentFull();
  return (
    <ToolbarButton label={contentFull ? t('a11y.exit_full_screen') : t('a11y.full_screen')} onClick={flip}>
      {contentFull ? <Minimize2 className="size-4" /> : <Maximize2 className="size-4" />}
    </ToolbarButton>
  );
}
