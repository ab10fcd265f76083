// Bench page: the live transcript with n sentences on screen. `runBench` measures, per sentence
// message, the time from its arrival to the committed DOM; `runScroll` the frame times while the
// transcript is scrolled through. Each runs on the live transcript and, as the anchor in the same
// run, on a list that keeps every paragraph in the page (the transcript before it was windowed).
import { useEffect, useRef } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import '../../src/i18n';
import '../../src/index.css';
import { LiveParagraphView, LiveTranscript } from '../../src/live/LiveTranscript';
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

/**
 * The anchor, as the transcript was before it was windowed: every paragraph in the page (off-screen
 * ones skipping layout and paint), following the newest sentence right after each commit.
 */
function AllParagraphs() {
  const paragraphs = useTranscribingStore((s) => s.paragraphs);
  const viewMode = useTranscribingStore((s) => s.viewMode);
  const listRef = useRef<HTMLDivElement>(null);
  // biome-ignore lint/correctness/useExhaustiveDependencies: scroll whenever the paragraphs change
  useEffect(() => {
    const el = listRef.current;
    if (el) el.scrollTo({ top: el.scrollHeight, behavior: 'smooth' });
  }, [paragraphs]);
  return (
    <div className="mx-auto flex w-full max-w-3xl flex-col px-8">
      <div
        ref={listRef}
        className="mt-6 overflow-y-auto pb-24"
        style={{ height: window.innerHeight - 320 }}
        data-testid="live-transcript"
      >
        <div className="flex flex-col gap-[30px] [&>*]:[contain-intrinsic-size:auto_120px] [&>*]:[content-visibility:auto]">
          {paragraphs.map((p, i) => (
            <LiveParagraphView
              // biome-ignore lint/suspicious/noArrayIndexKey: as the transcript keys its rows
              key={`${p.originSentences[0].task_id}-${p.originSentences[0].sentence_id}-${i}`}
              paragraph={p}
              index={i}
              viewMode={viewMode}
              isLast={i === paragraphs.length - 1}
            />
          ))}
        </div>
      </div>
    </div>
  );
}

type Variant = 'windowed' | 'all';
const View = ({ variant }: { variant: Variant }) =>
  variant === 'windowed' ? <LiveTranscript /> : <AllParagraphs />;

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const quantile = (xs: number[], q: number) =>
  [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * q))];
const frame = () => new Promise<number>((r) => requestAnimationFrame(r));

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
const scroller = () => rootEl.querySelector('[data-testid="live-transcript"]') as HTMLElement;

async function mount(n: number, variant: Variant, key: string) {
  useTranscribingStore.setState({
    ...transcript(n),
    recordingStatus: RecordingStatus.RECORDING,
    createTime: 0,
  });
  flushSync(() => root.render(<View key={key} variant={variant} />));
  await new Promise((r) => setTimeout(r, 50));
}

/** Long tasks (over 50 ms) seen while `run` runs: how many, and the longest. */
async function longTasks(run: () => Promise<void>) {
  const seen: number[] = [];
  const po = new PerformanceObserver((list) => {
    for (const e of list.getEntries()) seen.push(e.duration);
  });
  po.observe({ type: 'longtask', buffered: false });
  await run();
  await new Promise((r) => setTimeout(r, 20));
  po.disconnect();
  return { longTasks: seen.length, longestTaskMs: seen.length ? Math.max(...seen) : 0 };
}

async function runBench(n: number, messages: number, variant: Variant) {
  await mount(n, variant, `mount-${variant}-${n}`);
  // A session being followed: the view is at the newest sentence.
  const el = scroller();
  el.scrollTop = el.scrollHeight;
  for (let i = 0; i < 5; i++) await frame();
  const header = { name: 'TranscriptionResultChanged', task_id: 't' };
  const commit: number[] = [];
  const tasks = await longTasks(async () => {
    for (let i = 0; i < messages; i++) {
      const id = n + 1 + i;
      const done = nextCommit(rootEl);
      const t0 = performance.now();
      useTranscribingStore
        .getState()
        .updateParagraphs({ sentence_id: id, result: text(id), translate: 1 }, header);
      commit.push((await done) - t0);
      await frame();
    }
  });
  const full: number[] = [];
  for (let i = 0; i < Math.max(3, Math.min(messages, 10)); i++) {
    const t0 = performance.now();
    flushSync(() => root.render(<View key={`full-${variant}-${n}-${i}`} variant={variant} />));
    full.push(performance.now() - t0);
    await new Promise((r) => setTimeout(r, 0));
  }
  return {
    commitMedianMs: median(commit),
    commitMaxMs: Math.max(...commit),
    fullRenderMedianMs: median(full),
    ...tasks,
  };
}

/**
 * Scrolls from the top to the end at `pxPerFrame` (at most `maxFrames` animation frames) and
 * reports the time between frames: 16.7 ms at 60 Hz is smooth, more is a frame the user saw drop.
 */
async function runScroll(n: number, variant: Variant, maxFrames: number, pxPerFrame: number) {
  await mount(n, variant, `scroll-${variant}-${n}`);
  const el = scroller();
  el.scrollTop = 0;
  for (let i = 0; i < 5; i++) await frame();
  const gaps: number[] = [];
  const tasks = await longTasks(async () => {
    let last = await frame();
    while (gaps.length < maxFrames && el.scrollTop + el.clientHeight < el.scrollHeight - 1) {
      el.scrollTop += pxPerFrame;
      const now = await frame();
      gaps.push(now - last);
      last = now;
    }
  });
  if (!gaps.length) return { frames: 0, frameP95Ms: 0, frameMaxMs: 0, dropped: 0, ...tasks };
  return {
    frames: gaps.length,
    frameP95Ms: quantile(gaps, 0.95),
    frameMaxMs: Math.max(...gaps),
    // A frame that took longer than one refresh (with some slack for timer rounding).
    dropped: gaps.filter((g) => g > 20).length,
    ...tasks,
  };
}

Object.assign(window, { runBench, runScroll, benchReady: true });
