// Bench page: the live transcript with n sentences on screen. `runBench` measures, per sentence
// message, the time from its arrival to the committed DOM, and, as the anchor in the same run, a
// full re-render of the same transcript.
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import '../../src/i18n';
import '../../src/index.css';
import { LiveTranscript } from '../../src/live/LiveTranscript';
import { applySentenceMessage, type BuildContext, emptyTranscript } from '../../src/live/paragraphs';
import { RecordingStatus, useTranscribingStore } from '../../src/live/store';

const ctx: BuildContext = { from: 'en', to: 'fr', speakerDiarization: 0, now: 0 };
const text = (id: number) => `sentence number ${id} of the meeting`;

function transcript(n: number) {
  let s = emptyTranscript();
  for (let id = 1; id <= n; id++) {
    s = applySentenceMessage(
      s,
      { sentence_id: id, result: text(id), translate: 1, translate_result: `phrase ${id}` },
      { name: 'SentenceEnd', task_id: 't' },
      ctx,
    );
    // Short paragraphs, as in a conversation: a silence after every fifth sentence.
    if (id % 5 === 0) s = { ...s, shouldStartNewLine: true };
  }
  return s;
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** Resolves at the first DOM change under `el` after the call (the commit). */
const nextCommit = (el: Element) =>
  new Promise<number>((resolve) => {
    const mo = new MutationObserver(() => {
      mo.disconnect();
      resolve(performance.now());
    });
    mo.observe(el, { subtree: true, childList: true, characterData: true, attributes: true });
  });

const rootEl = document.getElementById('root') as HTMLElement;
const root = createRoot(rootEl);

async function runBench(n: number, messages: number) {
  useTranscribingStore.setState({
    ...transcript(n),
    recordingStatus: RecordingStatus.RECORDING,
    createTime: 0,
  });
  flushSync(() => root.render(<LiveTranscript key={`mount-${n}`} />));
  await new Promise((r) => setTimeout(r, 50));
  const header = { name: 'TranscriptionResultChanged', task_id: 't' };
  const commit: number[] = [];
  for (let i = 0; i < messages; i++) {
    const id = n + 1 + i;
    const done = nextCommit(rootEl);
    const t0 = performance.now();
    useTranscribingStore
      .getState()
      .updateParagraphs({ sentence_id: id, result: text(id), translate: 1 }, header);
    commit.push((await done) - t0);
    await new Promise((r) => setTimeout(r, 0));
  }
  const full: number[] = [];
  for (let i = 0; i < Math.max(3, Math.min(messages, 10)); i++) {
    const t0 = performance.now();
    flushSync(() => root.render(<LiveTranscript key={`full-${n}-${i}`} />));
    full.push(performance.now() - t0);
    await new Promise((r) => setTimeout(r, 0));
  }
  return {
    sentences: n,
    commitMedianMs: median(commit),
    commitMaxMs: Math.max(...commit),
    fullRenderMedianMs: median(full),
  };
}

(window as unknown as { runBench: typeof runBench }).runBench = runBench;
(window as unknown as { benchReady: boolean }).benchReady = true;
