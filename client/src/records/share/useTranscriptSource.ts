// The transcript a copy or an export is made from: the record shown (its processed paragraphs),
// or, for another record, its detail read when the dialog opens.
import { useEffect, useState } from 'react';
import { recordDetail } from '@/foundation/api';
import { log } from '@/foundation/log';
import type { Record } from '@/foundation/record/types';
import { type ProcessedParagraph, processParagraphs, useRecordStore } from '../recordStore';

export type TranscriptSource =
  | { state: 'ready'; record: Record; paragraphs: ProcessedParagraph[] }
  | { state: 'loading' }
  | { state: 'failed' }
  | { state: 'none' };

export function useTranscriptSource(given?: Record): TranscriptSource {
  const storeId = useRecordStore((s) => s.id);
  const storeRecord = useRecordStore((s) => s.record);
  const storeParagraphs = useRecordStore((s) => s.processedParagraphs);
  const fromStore = !given || given.parent_id === storeId;
  const key = fromStore ? '' : given.parent_id;
  const [read, setRead] = useState<TranscriptSource>({ state: 'loading' });

  useEffect(() => {
    if (!key) return;
    let current = true;
    setRead({ state: 'loading' });
    recordDetail<Record>({ parent_id: key, format: 'markdown' }).then(
      (record) => {
        if (!current) return;
        if (!record || typeof record !== 'object') {
          log.error('Record detail has no record:', key);
          setRead({ state: 'failed' });
          return;
        }
        setRead({ state: 'ready', record, paragraphs: processParagraphs(record.paragraphs) });
      },
      (error) => {
        log.error('Record detail failed:', error);
        if (current) setRead({ state: 'failed' });
      },
    );
    return () => {
      current = false;
    };
  }, [key]);

  if (!fromStore) return read;
  const record = storeRecord ?? given;
  return record ? { state: 'ready', record, paragraphs: storeParagraphs } : { state: 'none' };
}
