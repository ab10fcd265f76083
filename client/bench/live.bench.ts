// Live-path costs. Each group holds the measured path and an anchor measured in the same run:
// the anchor of the sentence message is the naive update that copies every paragraph and
// rebuilds the transcript text (what the constant-time path avoids).
import { bench, describe } from 'vitest';
import { create } from 'zustand';
import { FrameProcessor } from '../lib/record/frame-processor';
import { bytesToBase64 } from '../src/live/audioRecorder';
import {
  applySentenceMessage,
  type BuildContext,
  emptyTranscript,
  type TranscriptState,
} from '../src/live/paragraphs';
import type { LiveParagraph } from '../src/live/types';
import { buildEntries, makeSearchIndex, searchEntries } from '../src/records/historyEntries';
import type { Record } from '../src/records/types';

const ctx: BuildContext = { from: 'en', to: 'fr', speakerDiarization: 0, now: 0 };

function session(n: number): TranscriptState {
  let s = emptyTranscript();
  for (let id = 1; id <= n; id++) {
    s = applySentenceMessage(
      s,
      { sentence_id: id, result: `sentence number ${id} of the meeting`, translate: 1 },
      { name: 'SentenceBegin', task_id: 't' },
      ctx,
    );
    s = applySentenceMessage(
      s,
      {
        sentence_id: id,
        result: `Sentence number ${id} of the meeting.`,
        translate: 1,
        translate_result: `Phrase ${id}.`,
      },
      { name: 'SentenceEnd', task_id: 't' },
      ctx,
    );
  }
  return s;
}

function naiveUpdate(s: TranscriptState, id: number, text: string): TranscriptState {
  const paragraphs: LiveParagraph[] = s.paragraphs.map((p) => ({
    originSentences: p.originSentences.map((e) => (e.sentence_id === id ? { ...e, text } : { ...e })),
    translateSentences: p.translateSentences.map((e) => ({ ...e })),
  }));
  const fullText = paragraphs.map((p) => p.originSentences.map((e) => e.text).join('')).join('');
  return { ...s, paragraphs, fullText };
}

for (const n of [10, 1000, 5000]) {
  describe(`one sentence message at ${n} sentences`, () => {
    const base = session(n);
    const store = create<TranscriptState>()(() => base);
    let i = 0;
    bench('constant-time update (store set)', () => {
      const s = store.getState();
      store.setState(
        applySentenceMessage(
          s,
          { sentence_id: n, result: `interim ${i++}`, translate: 1 },
          { name: 'TranscriptionResultChanged', task_id: 't' },
          ctx,
        ),
      );
    });
    bench('anchor: copy everything, rebuild text', () => {
      store.setState(naiveUpdate(store.getState(), n, `interim ${i++}`));
    });
  });
}

describe('audio send path', () => {
  const p = new FrameProcessor(48000, true, () => {});
  const quantum = new Float32Array(128).map((_, k) => Math.sin(k / 10));
  const opus = new Uint8Array(80).map((_, k) => k);
  const pcm = new Int16Array(320).map((_, k) => k * 100);
  const header = {
    task_id: 'aitranslateweb@00000000-0000-4000-8000-000000000000',
    namespace: 'SpeechTranscriber',
  };
  bench('worklet: one 128-sample render quantum', () => {
    p.process(quantum);
  });
  bench('one Opus chunk: Base64 + envelope + serialise', () => {
    JSON.stringify({
      header: { ...header, name: 'TranscriptionAudioPush' },
      payload: { audio: bytesToBase64(opus.buffer) },
    });
  });
  bench('one PCM chunk: Base64 + envelope + serialise', () => {
    JSON.stringify({
      header: { ...header, name: 'TranscriptionAudioPush' },
      payload: { audio: bytesToBase64(pcm.buffer) },
    });
  });
});

describe('history search over 10 000 records', () => {
  const words = [
    'budget',
    'review',
    'standup',
    'design',
    'customer',
    'roadmap',
    'hiring',
    'planning',
    'retro',
    'launch',
  ];
  const records: Record[] = Array.from({ length: 10000 }, (_, k) => ({
    id: k,
    parent_id: `trans_${k}`,
    title: `${words[k % 10]} ${words[(k * 7) % 10]} ${k}`,
    summary: `Notes about the ${words[(k * 3) % 10]} and the ${words[(k * 5) % 10]} discussion.`,
    create_time: 1750000000000 - k * 3600000,
  }));
  const entries = buildEntries(records);
  const fuse = makeSearchIndex(entries);
  bench('one keystroke ("roadm")', () => {
    searchEntries(entries, 'roadm', fuse);
  });
});
