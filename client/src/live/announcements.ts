// What a screen reader hears of a live session: each finished sentence and its translation once,
// as they arrive, and the session's state changes. Partial results are never read: they change
// several times a second and would drown the finished text.
import { useEffect } from 'react';
import { announceOnce, announceStatus, markSpoken } from '@/foundation/announcer';
import { t } from '@/i18n';
import { RecordingStatus, useTranscribingStore, ViewMode } from './store';
import type { LiveParagraph, LiveSentence } from './types';

const keyOf = (s: LiveSentence) => `${s.task_id}:${s.sentence_id}`;
const finished = (s: LiveSentence) => s.sentence_end === true && s.text.trim() !== '';

/** Finished sentences of `paragraphs[from..]` in reading order, each original followed by its translation. */
export function finishedSentences(paragraphs: LiveParagraph[], from: number): LiveSentence[] {
  const out: LiveSentence[] = [];
  for (let i = Math.max(0, from); i < paragraphs.length; i++) {
    const p = paragraphs[i];
    for (const o of p.originSentences) {
      if (finished(o)) out.push(o);
      const tr = p.translateSentences.find(
        (x) => x.sentence_id === -o.sentence_id && x.task_id === o.task_id,
      );
      if (tr && finished(tr)) out.push(tr);
    }
  }
  return out;
}

/** Translations carry the negative sentence number; the view mode may hide either side. */
const shown = (s: LiveSentence, mode: ViewMode) =>
  s.sentence_id < 0 ? mode !== ViewMode.ORIGINAL : mode !== ViewMode.TRANSLATION;

const STATUS_TEXT: Partial<Record<RecordingStatus, string>> = {
  [RecordingStatus.RECORDING]: 'a11y.recording',
  [RecordingStatus.PAUSED]: 'a11y.recording_paused',
  [RecordingStatus.STOPPING]: 'a11y.saving_recording',
};

/** Speaks the live session while the component that calls it is shown. */
export function useLiveAnnouncements(): void {
  useEffect(() => {
    // What is already on screen when the view opens was there before: it is not read out.
    const start = useTranscribingStore.getState();
    for (const s of finishedSentences(start.paragraphs, 0)) markSpoken(keyOf(s));
    // The session may have started before the page showed: its state is said on arrival.
    const now = STATUS_TEXT[start.recordingStatus];
    if (now) announceStatus(t(now));
    return useTranscribingStore.subscribe((s, prev) => {
      if (s.paragraphs !== prev.paragraphs) {
        // New sentences land in the last paragraph; the one before it is closed when a new one opens.
        for (const x of finishedSentences(s.paragraphs, s.paragraphs.length - 2)) {
          // A hidden side is not read, nor later when the user shows it again.
          if (shown(x, s.viewMode)) announceOnce(keyOf(x), x.text);
          else markSpoken(keyOf(x));
        }
      }
      if (s.connection !== prev.connection && s.connection === 'reconnecting') {
        announceStatus(t('record.reconnecting'));
      } else if (s.recordingStatus !== prev.recordingStatus || s.connection !== prev.connection) {
        const key = STATUS_TEXT[s.recordingStatus];
        if (key) announceStatus(t(key));
      }
    });
  }, []);
}
