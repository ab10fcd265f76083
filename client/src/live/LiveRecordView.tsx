// The live record page: transcript column, divider and side panel (or the chat over the width).
import { useCallback, useEffect, useMemo } from 'react';
import { useNavigate } from 'react-router';
import { EventName, useTrackOnShow } from '@/foundation/analytics';
import { RecordLayout } from '@/foundation/record/RecordLayout';
import type { SelectedRange } from '@/foundation/record/selection';
import { SpeakerHostContext } from '@/foundation/record/speakers/host';
import { useHighlightMode } from '@/foundation/record/useHighlightMode';
import { useLiveAnnouncements } from './announcements';
import { liveChatSource } from './chatSource';
import { LiveControlCard } from './LiveControlCard';
import { LiveLanguageSelector } from './LiveLanguageSelector';
import { LiveToolbar } from './LiveToolbar';
import { LiveTranscript } from './LiveTranscript';
import { liveSpeakerHost } from './speakerHost';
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
  useLiveAnnouncements();
  const chat = useMemo(() => liveChatSource(realTimeId, 400), [realTimeId]);

  if (!realTimeId) return null;
  const waiting = status === RecordingStatus.INITIAL || status === RecordingStatus.STOPPED;
  return (
    <RecordLayout
      loadingTestId={waiting ? 'live-spinner' : undefined}
      paneTop={<LiveControlCard />}
      closes="panel"
      chat={chat}
      paneClassName="bg-slate-50/60"
    >
      <SpeakerHostContext.Provider value={liveSpeakerHost}>
        <TranscriptColumn />
      </SpeakerHostContext.Provider>
    </RecordLayout>
  );
}
