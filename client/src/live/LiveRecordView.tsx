// The live record page: transcript column, divider and side panel (or the chat over the width).
import { Expand, Loader2, PanelRightClose, X } from 'lucide-react';
import { Tooltip } from 'radix-ui';
import { useCallback, useEffect } from 'react';
import { useNavigate } from 'react-router';
import { EventName, useTrackOnShow } from '@/foundation/analytics';
import { LayoutType, useLayoutStore } from '@/foundation/stores/layout';
import { ChatPanePlaceholder } from '@/records/ChatPanePlaceholder';
import type { SelectedRange } from '@/records/selection';
import { useDividerWidth } from '@/records/useDividerWidth';
import { useHighlightMode } from '@/records/useHighlightMode';
import { LiveControlCard } from './LiveControlCard';
import { LiveLanguageSelector } from './LiveLanguageSelector';
import { LiveSessionBanner } from './LiveSessionBanner';
import { LiveToolbar } from './LiveToolbar';
import { LiveTranscript } from './LiveTranscript';
import { RecordingStatus, useTranscribingStore } from './store';

function TranscriptColumn() {
  useTrackOnShow(EventName.CO_TRANS_PAGE_SHOW);
  return (
    <div className="relative flex min-w-[380px] flex-1 flex-col" data-testid="live-record-view">
      <div className="flex h-20 shrink-0 items-center justify-center">
        <LiveLanguageSelector />
      </div>
      <LiveTranscript />
      <div className="pointer-events-none absolute inset-x-0 bottom-[50px] flex justify-center">
        <div className="pointer-events-auto">
          <LiveToolbar />
        </div>
      </div>
    </div>
  );
}

export function LiveRecordView() {
  const navigate = useNavigate();
  const realTimeId = useTranscribingStore((s) => s.real_time_id);
  const status = useTranscribingStore((s) => s.recordingStatus);
  const layoutType = useLayoutStore((s) => s.layoutType);
  const setLayout = useLayoutStore((s) => s.setLayoutState);
  const { width, onMouseDown } = useDividerWidth(360);

  useEffect(() => {
    if (!realTimeId) navigate('/transcribe', { replace: true });
  }, [realTimeId, navigate]);

  useEffect(() => {
    if (status !== RecordingStatus.RECORDING && status !== RecordingStatus.PAUSED) return;
    const onBeforeUnload = (e: BeforeUnloadEvent) => {
      e.preventDefault();
      e.returnValue = '';
    };
    window.addEventListener('beforeunload', onBeforeUnload);
    return () => window.removeEventListener('beforeunload', onBeforeUnload);
  }, [status]);

  const getParagraphs = useCallback(() => useTranscribingStore.getState().paragraphs, []);
  const apply = useCallback(
    (ranges: SelectedRange[], i: number) => void useTranscribingStore.getState().highlight(ranges, i),
    [],
  );
  useHighlightMode(getParagraphs, apply);

  if (!realTimeId) return null;
  if (status === RecordingStatus.INITIAL || status === RecordingStatus.STOPPED) {
    return (
      <div className="flex h-full items-center justify-center" data-testid="live-spinner">
        <Loader2 className="size-6 animate-spin text-blue-600" />
      </div>
    );
  }

  if (layoutType === LayoutType.CHAT_FULL_SCREEN) {
    return (
      <div className="flex h-full flex-col">
        <div className="relative flex h-20 shrink-0 items-center justify-center">
          <LiveLanguageSelector />
          <button
            type="button"
            aria-label="Close"
            onClick={() => setLayout({ layoutType: LayoutType.NORMAL })}
            className="absolute right-4 rounded-lg p-2 text-slate-500 hover:bg-slate-100"
          >
            <X className="size-4" />
          </button>
        </div>
        <LiveSessionBanner />
        <ChatPanePlaceholder />
      </div>
    );
  }

  const contentFull = layoutType === LayoutType.CONTENT_FULL_SCREEN;
  return (
    <Tooltip.Provider delayDuration={300}>
      <div className="flex h-full min-h-0">
        <TranscriptColumn />
        {!contentFull && (
          // biome-ignore lint/a11y/noStaticElementInteractions: pointer-only resize handle
          <div
            onMouseDown={onMouseDown}
            className="w-px shrink-0 cursor-col-resize bg-slate-200 hover:bg-blue-400"
            data-testid="divider"
          />
        )}
        <aside
          className="flex shrink-0 flex-col overflow-hidden bg-slate-50/60"
          style={{ width: contentFull ? 0 : width }}
          aria-hidden={contentFull}
        >
          {!contentFull && (
            <>
              <div className="flex h-20 shrink-0 items-center justify-end gap-1 px-4">
                <button
                  type="button"
                  aria-label="Expand chat"
                  onClick={() => setLayout({ layoutType: LayoutType.CHAT_FULL_SCREEN })}
                  className="rounded-lg p-2 text-slate-500 hover:bg-slate-100"
                >
                  <Expand className="size-4" />
                </button>
                <button
                  type="button"
                  aria-label="Close panel"
                  onClick={() => setLayout({ layoutType: LayoutType.CONTENT_FULL_SCREEN })}
                  className="rounded-lg p-2 text-slate-500 hover:bg-slate-100"
                >
                  <PanelRightClose className="size-4" />
                </button>
              </div>
              <LiveControlCard />
              <ChatPanePlaceholder />
            </>
          )}
        </aside>
      </div>
    </Tooltip.Provider>
  );
}
