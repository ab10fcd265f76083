// "Export": the transcript as text on the clipboard, or as a TXT, Markdown, SRT or WebVTT file.
import { RadioGroup } from 'radix-ui';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';
import { EventName, firebaseAnalytics } from '@/foundation/analytics';
import type { DialogBaseProps } from '@/foundation/dialogs';
import { log } from '@/foundation/log';
import { formatDateTime, formatDuration } from '@/foundation/record/format';
import type { Record } from '@/foundation/record/types';
import { copyToClipboard } from './actions';
import { DialogFrame, ReadFailed, Section, SwitchRow } from './DialogFrame';
import { DownloadFailedError, downloadText } from './download';
import { type ExportParagraph, toMarkdown, toSrt, toVtt } from './exportFormats';
import { downloadFileName, recordFileName, type TranscriptParagraph, transcriptText } from './transcript';
import { useTranscriptSource } from './useTranscriptSource';

export type ExportFormat = 'text' | 'txt' | 'md' | 'srt' | 'vtt';

const FILES: { [F in Exclude<ExportFormat, 'text'>]: { extension: string; type: string } } = {
  txt: { extension: '.txt', type: 'text/plain;charset=utf-8' },
  md: { extension: '.md', type: 'text/markdown;charset=utf-8' },
  srt: { extension: '.srt', type: 'application/x-subrip;charset=utf-8' },
  vtt: { extension: '.vtt', type: 'text/vtt;charset=utf-8' },
};

const subtitles = (f: ExportFormat) => f === 'srt' || f === 'vtt';

export interface ExportOptions {
  format: ExportFormat;
  timestamp: boolean;
  bilingual: boolean;
  labels: { summary: string; actionItems: string; transcript: string };
}

/** The exported text of a record in a format. */
export function exportContent(
  record: Record,
  paragraphs: readonly (TranscriptParagraph & ExportParagraph)[],
  o: ExportOptions,
): string {
  switch (o.format) {
    case 'srt':
      return toSrt(paragraphs, { bilingual: o.bilingual });
    case 'vtt':
      return toVtt(paragraphs, { bilingual: o.bilingual });
    case 'md':
      return toMarkdown({
        title: recordFileName(record),
        dateLine: `${formatDateTime(record.created_at ?? record.create_time)} · ${formatDuration(record.duration)}`,
        summary: record.summary,
        actions: record.todo_list,
        paragraphs,
        timestamp: o.timestamp,
        labels: o.labels,
      });
    default:
      return transcriptText(paragraphs, { timestamp: o.timestamp });
  }
}

export default function ExportDialog({ open, onOpenChange, record }: DialogBaseProps & { record?: Record }) {
  const { t } = useTranslation();
  const source = useTranscriptSource(record);
  const [timestamp, setTimestamp] = useState(false);
  const [bilingual, setBilingual] = useState(true);
  const [format, setFormat] = useState<ExportFormat>('txt');
  const [saving, setSaving] = useState(false);
  const ready = source.state === 'ready';
  const fileName = ready ? recordFileName(source.record) : record ? recordFileName(record) : '';

  useEffect(() => {
    if (open) firebaseAnalytics.track(EventName.CO_TRANSCRIBLE_HISTORY_OUTPUT_SHOW);
  }, [open]);

  const run = async () => {
    if (source.state !== 'ready') return;
    const text = exportContent(source.record, source.paragraphs, {
      format,
      timestamp,
      bilingual,
      labels: {
        summary: t('TranscribeDetails.summary'),
        actionItems: t('record.action_items'),
        transcript: t('TranscribeDetails.transcription'),
      },
    });
    if (format === 'text') {
      if (await copyToClipboard(text)) onOpenChange(false);
      return;
    }
    const file = FILES[format];
    setSaving(true);
    try {
      await downloadText(downloadFileName(fileName, file.extension), text, file.type);
      onOpenChange(false);
    } catch (error) {
      // The dialog stays open; the host's own failure message has been shown already.
      log.error('Export failed:', error);
      if (!(error instanceof DownloadFailedError)) toast.error(t('record.export-failed'));
    } finally {
      setSaving(false);
    }
  };

  const choices: [ExportFormat, string][] = [
    ['text', t('record.text_content')],
    ['txt', 'TXT'],
    ['md', 'Markdown'],
    ['srt', 'SRT'],
    ['vtt', 'WebVTT'],
  ];
  return (
    <DialogFrame
      open={open}
      onOpenChange={onOpenChange}
      title={t('record.export')}
      testId="export-dialog"
      fileName={fileName}
      actionLabel={t('record.export')}
      onAction={() => void run()}
      busy={source.state === 'loading' || saving}
      disabled={!ready}
    >
      {source.state === 'failed' && <ReadFailed />}
      <Section title={t('record.include')}>
        {subtitles(format) ? (
          <SwitchRow
            label={t('record.include-translation')}
            checked={bilingual}
            onCheckedChange={setBilingual}
            testId="include-translation"
          />
        ) : (
          <SwitchRow
            label={t('record.timestamp')}
            checked={timestamp}
            onCheckedChange={setTimestamp}
            testId="include-timestamp"
          />
        )}
      </Section>
      <Section title={t('record.format')}>
        <RadioGroup.Root
          value={format}
          onValueChange={(v) => setFormat(v as ExportFormat)}
          orientation="horizontal"
          className="flex flex-wrap gap-2"
          aria-label={t('record.format')}
        >
          {choices.map(([value, label]) => (
            <RadioGroup.Item
              key={value}
              value={value}
              data-testid={`export-format-${value}`}
              className="rounded-lg border border-slate-200 px-3 py-1.5 text-sm text-slate-700 hover:bg-slate-50 data-[state=checked]:border-blue-500 data-[state=checked]:bg-blue-50 data-[state=checked]:text-blue-700"
            >
              {label}
            </RadioGroup.Item>
          ))}
        </RadioGroup.Root>
      </Section>
    </DialogFrame>
  );
}
