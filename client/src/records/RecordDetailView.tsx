// The saved record: header with title editing, tabs, floating toolbar, audio player, chat pane.
import dayjs from 'dayjs';
import { Highlighter, Pencil } from 'lucide-react';
import { Tabs, Tooltip } from 'radix-ui';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate, useSearchParams } from 'react-router';
import { toast } from 'sonner';
import useSWR, { mutate } from 'swr';
import { EventName, firebaseAnalytics, useTrackOnShow } from '@/foundation/analytics';
import { recordDetail, updateTask } from '@/foundation/api';
import type { ChatSource } from '@/foundation/chat';
import { log } from '@/foundation/log';
import { formatDateTime, formatDuration, formatTitleIfDateTime } from '@/foundation/record/format';
import { useRecordListStore } from '@/foundation/record/listStore';
import { RecordLayout } from '@/foundation/record/RecordLayout';
import { type SpeakerHost, SpeakerHostContext } from '@/foundation/record/speakers/host';
import { AiPaneButton, FullScreenButton, HighlightModeButton } from '@/foundation/record/ToolbarButtons';
import type { Record } from '@/foundation/record/types';
import { useHighlightMode } from '@/foundation/record/useHighlightMode';
import { SessionBanner } from '@/foundation/session';
import { useLiveSessionView } from '@/foundation/stores/liveSession';
import { RecordActionBar } from './ActionBar';
import { AudioPlayer } from './AudioPlayer';
import { RecordParagraphView } from './RecordParagraphView';
import { type ProcessedParagraph, useRecordStore } from './recordStore';
import { ActionItemsTab, SummaryTab } from './SummaryTabs';

export function TitleEditor({ record, recordKey }: { record: Record; recordKey: string }) {
  const { t } = useTranslation();
  const shown = record.title ? formatTitleIfDateTime(record.title) : formatDateTime(record.create_time);
  const [editing, setEditing] = useState(false);
  const [value, setValue] = useState(shown);
  const done = useRef(false);
  // The text whose save just failed: leaving the box then closes it without a second request.
  const failed = useRef<string | null>(null);
  const textRef = useRef<HTMLHeadingElement>(null);
  const [truncated, setTruncated] = useState(false);

  useEffect(() => {
    const el = textRef.current;
    if (el) setTruncated(el.scrollWidth > el.clientWidth);
  });

  const save = async (explicit: boolean) => {
    if (done.current) return;
    const title = value.trim();
    if (!title || title === shown || (!explicit && title === failed.current)) {
      failed.current = null;
      setEditing(false);
      setValue(shown);
      return;
    }
    done.current = true;
    try {
      await updateTask({ parent_id: recordKey, title });
      useRecordStore.getState().updateRecord({ title });
      toast.success(t('record.title_updated'));
      void useRecordListStore.getState().refreshSingleRecord(recordKey, 'update');
      failed.current = null;
      setEditing(false);
    } catch (error) {
      log.error('Title update failed:', error);
      failed.current = title;
      toast.error(t('record.title_update_failed'));
    } finally {
      done.current = false;
    }
  };

  if (editing) {
    return (
      <input
        // biome-ignore lint/a11y/noAutofocus: the edit icon asks for the text box
        autoFocus
        value={value}
        data-testid="title-input"
        onChange={(e) => setValue(e.target.value)}
        onBlur={() => void save(false)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') void save(true);
          if (e.key === 'Escape') {
            done.current = true;
            setEditing(false);
            setValue(shown);
            queueMicrotask(() => {
              done.current = false;
            });
          }
        }}
        className="w-[400px] max-w-full rounded-lg border border-blue-300 px-2 py-1 text-xl font-semibold outline-none ring-2 ring-blue-100"
      />
    );
  }
  const heading = (
    <h1
      ref={textRef}
      className="max-w-[400px] truncate text-xl font-semibold text-slate-900"
      data-testid="record-title"
    >
      {shown}
    </h1>
  );
  return (
    <div className="flex items-center gap-2">
      {truncated ? (
        <Tooltip.Root>
          <Tooltip.Trigger asChild>{heading}</Tooltip.Trigger>
          <Tooltip.Portal>
            <Tooltip.Content className="z-50 max-w-md rounded-md bg-slate-900 px-2 py-1 text-xs text-white">
              {shown}
            </Tooltip.Content>
          </Tooltip.Portal>
        </Tooltip.Root>
      ) : (
        heading
      )}
      <button
        type="button"
        aria-label={t('a11y.edit_title')}
        onClick={() => {
          setValue(shown);
          setEditing(true);
        }}
        className="rounded p-1 text-slate-400 hover:bg-slate-100 hover:text-slate-700"
      >
        <Pencil className="size-4" />
      </button>
    </div>
  );
}

const TAB_EVENTS: globalThis.Record<string, string> = {
  highlights: EventName.CO_TRANS_HIST_HIGHLITTAB_PAGE_SHOW,
  summary: EventName.CO_TRANS_HIST_SUMTAB_PAGE_SHOW,
  actions: EventName.CO_TRANS_HIST_ACTIONTAB_PAGE_SHOW,
};

/** Paragraphs keyed by their place in the record, which their highlight requests name. */
function ParagraphList({
  items,
  recordKey,
  currentTime,
  plain,
}: {
  items: { p: ProcessedParagraph; i: number }[];
  recordKey: string;
  currentTime: number;
  plain?: boolean;
}) {
  return items.map(({ p, i }) => (
    <RecordParagraphView
      key={i}
      paragraph={p}
      index={i}
      recordKey={recordKey}
      currentTime={currentTime}
      plain={plain}
    />
  ));
}

export function RecordDetailView() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [query] = useSearchParams();
  const key = query.get('parent_id') ?? '';
  const record = useRecordStore((s) => s.record);
  const paragraphs = useRecordStore((s) => s.processedParagraphs);
  const currentTime = useRecordStore((s) => s.audio.currentTime);
  const storeId = useRecordStore((s) => s.id);
  const liveRecorder = useLiveSessionView((s) => s.capturing);
  const [tab, setTab] = useState('transcription');

  const { data, error } = useSWR(
    key || null,
    () => recordDetail<Record>({ parent_id: key, format: 'markdown' }),
    {
      revalidateOnFocus: false,
    },
  );
  useEffect(() => {
    if (!data) return;
    const st = useRecordStore.getState();
    st.init(data.parent_id ?? key, data);
    st.setParagraphs(data.paragraphs);
  }, [data, key]);
  useEffect(() => {
    if (error) {
      log.error('Record detail failed:', error);
      navigate('/transcribe');
    }
  }, [error, navigate]);
  useEffect(() => () => useRecordStore.getState().destroy(), []);

  const getParagraphs = useCallback(() => useRecordStore.getState().processedParagraphs, []);
  const applyHighlight = useCallback(
    (ranges: Parameters<ReturnType<typeof useRecordStore.getState>['highlight']>[0], i: number) => {
      void useRecordStore.getState().highlight(ranges, i, key);
      void useRecordListStore.getState().refreshSingleRecord(key, 'update');
    },
    [key],
  );
  useHighlightMode(getParagraphs, applyHighlight);
  // Speaker changes redraw every paragraph from the service's state: read the record again.
  const speakerHost = useMemo<SpeakerHost>(
    () => ({
      recordKey: () => key,
      paragraphs: () => useRecordStore.getState().processedParagraphs,
      changed: () => void mutate(key),
      deleted: () => void mutate(key),
    }),
    [key],
  );

  const highlightCount = paragraphs.reduce(
    (n, p) => n + [...p.originSentences, ...p.translateSentences].reduce((m, e) => m + e.highlight.length, 0),
    0,
  );
  const indexed = paragraphs.map((p, i) => ({ p, i }));
  const highlighted = indexed.filter(({ p }) =>
    [...p.originSentences, ...p.translateSentences].some((e) => e.highlight.length > 0),
  );
  const tabTop = liveRecorder ? 162 : 80;
  const chat = useMemo<ChatSource>(
    () => ({
      key,
      scene: 401,
      transcript: () => useRecordStore.getState().fullText,
      liveText: () => useLiveSessionView.getState().liveText(),
      analyticsScene: () => 'history',
    }),
    [key],
  );

  const ready = record !== null && storeId === (data?.parent_id ?? key);
  useTrackOnShow(EventName.CO_TRANS_HIT_PAGE_SHOW, undefined, ready);
  useTrackOnShow(EventName.CO_TRANS_AI_SHOW, undefined, ready);
  return (
    <RecordLayout
      loadingTestId={ready ? undefined : 'record-detail-loading'}
      closes="chat"
      chat={chat}
      paneClassName="bg-white"
      chatClassName="min-w-[640px]"
    >
      {ready && (
        <div className="relative flex min-w-0 flex-1 flex-col">
          <div className="min-h-0 flex-1 overflow-y-auto" data-testid="record-detail">
            <div className="sticky top-0 z-10 bg-white">
              <RecordActionBar />
              <SessionBanner />
            </div>
            <div className="mx-auto max-w-3xl px-8 pb-40">
              <header className="pb-4 pt-2">
                <TitleEditor record={record} recordKey={key} />
                <div className="mt-2 flex items-center gap-4 text-xs text-slate-500">
                  <span>{formatDateTime(record.created_at ?? record.create_time)}</span>
                  <span data-testid="record-duration">{formatDuration(record.duration)}</span>
                  <span className="flex items-center gap-1" data-testid="highlight-count">
                    <Highlighter className="size-3.5" aria-hidden />
                    {highlightCount}
                  </span>
                </div>
              </header>
              <Tabs.Root
                value={tab}
                onValueChange={(v) => {
                  setTab(v);
                  const event = TAB_EVENTS[v];
                  if (event) firebaseAnalytics.track(event);
                }}
              >
                <div className="sticky z-10 bg-white pb-3" style={{ top: tabTop }}>
                  <Tabs.List className="flex gap-6 border-b border-slate-100">
                    {[
                      ['transcription', t('TranscribeDetails.transcription')],
                      ['highlights', t('record.highlights')],
                      ['summary', t('TranscribeDetails.summary')],
                      ['actions', t('record.action_items')],
                    ].map(([v, label]) => (
                      <Tabs.Trigger
                        key={v}
                        value={v}
                        className="-mb-px border-b-2 border-transparent pb-2 text-sm font-medium text-slate-500 data-[state=active]:border-blue-600 data-[state=active]:text-slate-900"
                      >
                        {label}
                      </Tabs.Trigger>
                    ))}
                  </Tabs.List>
                  <div className="pt-3">
                    <AudioPlayer url={record.url} fallbackDuration={record.duration} />
                  </div>
                </div>
                <Tabs.Content
                  value="transcription"
                  className="flex flex-col gap-7 pt-2"
                  data-testid="transcript-tab"
                >
                  <SpeakerHostContext.Provider value={speakerHost}>
                    <ParagraphList items={indexed} recordKey={key} currentTime={currentTime} />
                  </SpeakerHostContext.Provider>
                </Tabs.Content>
                <Tabs.Content
                  value="highlights"
                  className="flex flex-col gap-7 pt-2"
                  data-testid="highlights-tab"
                >
                  {highlighted.length === 0 ? (
                    <p className="pt-10 text-center text-sm text-slate-400">{t('record.no_highlights')}</p>
                  ) : (
                    <ParagraphList items={highlighted} recordKey={key} currentTime={currentTime} plain />
                  )}
                </Tabs.Content>
                <Tabs.Content value="summary" className="pt-2">
                  {tab === 'summary' && <SummaryTab record={record} recordKey={key} />}
                </Tabs.Content>
                <Tabs.Content value="actions" className="pt-2">
                  <ActionItemsTab record={record} />
                </Tabs.Content>
              </Tabs.Root>
            </div>
          </div>
          <div className="pointer-events-none absolute inset-x-0 bottom-[50px] flex justify-center">
            <div className="pointer-events-auto flex items-center gap-1 rounded-full border border-slate-200 bg-white/95 p-1.5 shadow-lg backdrop-blur">
              <AiPaneButton />
              <HighlightModeButton />
              <FullScreenButton />
            </div>
          </div>
        </div>
      )}
    </RecordLayout>
  );
}

export const formatTime = (ms: number) => dayjs(ms).format('HH:mm:ss');
