// "Copy transcription": the transcript as text on the clipboard, with or without paragraph times.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { DialogBaseProps } from '@/foundation/dialogs';
import type { Record } from '@/foundation/record/types';
import { copyToClipboard } from './actions';
import { DialogFrame, ReadFailed, Section, SwitchRow } from './DialogFrame';
import { recordFileName, transcriptText } from './transcript';
import { useTranscriptSource } from './useTranscriptSource';

export default function CopyRecordDialog({
  open,
  onOpenChange,
  record,
}: DialogBaseProps & { record?: Record }) {
  const { t } = useTranslation();
  const source = useTranscriptSource(record);
  const [timestamp, setTimestamp] = useState(false);
  const ready = source.state === 'ready';
  const copy = async () => {
    if (source.state !== 'ready') return;
    if (await copyToClipboard(transcriptText(source.paragraphs, { timestamp }))) onOpenChange(false);
  };
  return (
    <DialogFrame
      open={open}
      onOpenChange={onOpenChange}
      title={t('record.copy-transcription')}
      testId="copy-record-dialog"
      fileName={ready ? recordFileName(source.record) : record ? recordFileName(record) : ''}
      actionLabel={t('common.copy')}
      onAction={() => void copy()}
      busy={source.state === 'loading'}
      disabled={!ready}
    >
      {source.state === 'failed' && <ReadFailed />}
      <Section title={t('record.include')}>
        <SwitchRow
          label={t('record.timestamp')}
          checked={timestamp}
          onCheckedChange={setTimestamp}
          testId="include-timestamp"
        />
      </Section>
    </DialogFrame>
  );
}
