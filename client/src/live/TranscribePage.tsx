// "/transcribe": the record button, the language selector, the banner, and the empty state.
import { Mic } from 'lucide-react';
import { Tooltip } from 'radix-ui';
import { useTranslation } from 'react-i18next';
import { EventName, useTrackOnShow } from '@/foundation/analytics';
import { EmptyState } from '@/foundation/record/EmptyState';
import { useFirstRecordPage } from '@/foundation/record/listStore';
import { ChatPane } from '@/foundation/record/RecordLayout';
import { LayoutType, useLayoutStore } from '@/foundation/stores/layout';
import { liveChatSource } from './chatSource';
import { IdleControlCard } from './LiveControlCard';
import { LiveLanguageSelector } from './LiveLanguageSelector';
import { LiveSessionBanner } from './LiveSessionBanner';
import { RecordButton } from './RecordButton';
import { isLiveStatus, useTranscribingStore } from './store';
import { useStartRecord } from './useStartRecord';

const transcribeChat = liveChatSource('/transcribe', 401);

export function TranscribePage() {
  const { t } = useTranslation();
  useTrackOnShow(EventName.CO_TRANSCRIBE_SHOW);
  const { data } = useFirstRecordPage();
  const status = useTranscribingStore((s) => s.recordingStatus);
  const layoutType = useLayoutStore((s) => s.layoutType);
  const { start } = useStartRecord();
  const empty = data !== undefined && (data?.list?.length ?? 0) === 0 && !isLiveStatus(status);
  const contentFull = layoutType === LayoutType.CONTENT_FULL_SCREEN;

  return (
    <Tooltip.Provider delayDuration={300}>
      <div className="flex h-full flex-col" data-testid="transcribe-page">
        {/* The languages sit in the middle when there is room, and move over rather than under
            the record button and its source choice when the column is narrow. */}
        <div className="relative grid h-20 shrink-0 grid-cols-[minmax(max-content,1fr)_auto_1fr] items-center gap-4 px-8">
          <div className="justify-self-start">
            <RecordButton />
          </div>
          <LiveLanguageSelector />
        </div>
        <LiveSessionBanner />
        {empty && (
          <div className="flex min-h-0 flex-1">
            <div className="relative flex-1">
              <EmptyState
                icon={Mic}
                testId="transcribe-empty"
                className="absolute inset-x-0 top-1/3 gap-2"
                tileClassName="mb-2 size-14 bg-blue-50 text-blue-600"
              >
                <p className="text-lg font-semibold text-slate-900">
                  {t('record.take_your_first_recording')}
                </p>
                <p className="text-sm text-slate-500">{t('record.recording_will_appear_here')}</p>
              </EmptyState>
            </div>
            {!contentFull && (
              <aside className="flex w-[360px] shrink-0 flex-col border-s border-slate-100 bg-slate-50/60">
                <ChatPane closes="panel" chat={transcribeChat}>
                  <IdleControlCard onStart={() => void start()} />
                </ChatPane>
              </aside>
            )}
          </div>
        )}
      </div>
    </Tooltip.Provider>
  );
}
