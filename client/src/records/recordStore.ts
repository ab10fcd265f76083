// The record shown in the detail view: its transcript view model, highlights and audio position.
import { create } from 'zustand';
import { highlightTranscribeText, updateTask } from '@/foundation/api';
import { log } from '@/foundation/log';
import {
  excludeHighlights,
  mergeHighlights,
  type Range,
  rangesToString,
} from '@/foundation/record/highlights';
import {
  type ProcessedParagraph,
  type ProcessedSentence,
  processParagraphs,
} from '@/foundation/record/processed';
import type { SelectedRange } from '@/foundation/record/selection';
import type { ActionItem, Record, RecordParagraph } from '@/foundation/record/types';
import { registerStoreReset } from '@/foundation/user/store';

export {
  type ProcessedParagraph,
  type ProcessedSentence,
  processParagraphs,
} from '@/foundation/record/processed';

export interface SentenceHighlightEntry {
  sentence_id: number;
  parent_id: string;
  task_id: string;
  text_highlight: string;
  result_highlight: string;
}

interface AudioState {
  isPlaying: boolean;
  currentTime: number;
  audioRef: HTMLAudioElement | null;
}

interface RecordFields {
  id: string;
  record: Record | null;
  fullText: string;
  processedParagraphs: ProcessedParagraph[];
  audio: AudioState;
}

interface RecordState extends RecordFields {
  init: (key: string, record: Record) => void;
  setParagraphs: (paragraphs: RecordParagraph[] | undefined | null) => void;
  highlight: (ranges: SelectedRange[], paragraphIndex: number, key: string) => Promise<void>;
  unHighlight: (ranges: SelectedRange[], paragraphIndex: number, key: string) => Promise<void>;
  updateRecord: (partial: Partial<Record>) => void;
  /** Ticks item `index`; a failed save undoes the tick and rejects. */
  updateActionItems: (index: number, done: boolean) => Promise<void>;
  setAudioRef: (el: HTMLAudioElement | null) => void;
  setCurrentTime: (seconds: number) => void;
  switchPlay: (flag?: boolean) => void;
  jumpTimePlay: (seconds: number) => void;
  destroy: () => void;
}

const initialAudio = (): AudioState => ({ isPlaying: false, currentTime: 0, audioRef: null });
const initial = (): RecordFields => ({
  id: '',
  record: null,
  fullText: '',
  processedParagraphs: [],
  audio: initialAudio(),
});

function fullTextOf(record: Record): string {
  let s = '';
  for (const p of record.paragraphs ?? []) for (const x of p.sentences) s += x.text ?? '';
  return s;
}

type RangeOp = (current: Range[], r: Range) => Range[];

/**
 * Computes the new ranges of every touched entry and one request entry per sentence number: a
 * sentence touched on both sides in one call is sent once, and the side not changed carries its
 * current ranges so the server keeps both.
 */
export function planHighlightChange(
  paragraph: ProcessedParagraph,
  ranges: SelectedRange[],
  key: string,
  op: RangeOp,
  isMerge: boolean,
): { changes: Map<number, Range[]>; requests: SentenceHighlightEntry[] } {
  const changes = new Map<number, Range[]>();
  const requests = new Map<number, SentenceHighlightEntry>();
  const find = (id: number) =>
    paragraph.originSentences.find((e) => e.sentence_id === id) ??
    paragraph.translateSentences.find((e) => e.sentence_id === id);
  for (const r of ranges) {
    const id = Number(r.sentenceId);
    const entry = find(id);
    if (!entry) continue;
    const current = changes.get(id) ?? entry.highlight;
    const pair: Range = [r.sentenceStartOffset, r.sentenceEndOffset];
    const next = isMerge && current.length === 0 ? [pair] : op(current, pair);
    changes.set(id, next);
    const n = Math.abs(id);
    const field = id > 0 ? 'text_highlight' : 'result_highlight';
    const existing = requests.get(n);
    if (existing) {
      existing[field] = rangesToString(next);
    } else {
      const other = find(-id);
      const otherStr = rangesToString(changes.get(-id) ?? other?.highlight ?? []);
      requests.set(n, {
        sentence_id: n,
        parent_id: key,
        task_id: String(r.taskId),
        text_highlight: id > 0 ? rangesToString(next) : otherStr,
        result_highlight: id > 0 ? otherStr : rangesToString(next),
      });
    }
  }
  return { changes, requests: [...requests.values()] };
}

export const useRecordStore = create<RecordState>()((set, get) => {
  // Highlight changes of one record run one after another, each planned from the state the
  // previous one left, so a quick second change cannot overwrite the first.
  const queues = new Map<string, Promise<void>>();
  function change(
    ranges: SelectedRange[],
    paragraphIndex: number,
    key: string,
    op: RangeOp,
    isMerge: boolean,
  ): Promise<void> {
    const run = (queues.get(key) ?? Promise.resolve()).then(() =>
      applyChange(ranges, paragraphIndex, key, op, isMerge),
    );
    queues.set(key, run);
    void run.finally(() => {
      if (queues.get(key) === run) queues.delete(key);
    });
    return run;
  }

  async function applyChange(
    ranges: SelectedRange[],
    paragraphIndex: number,
    key: string,
    op: RangeOp,
    isMerge: boolean,
  ) {
    const paragraph = get().processedParagraphs[paragraphIndex];
    if (!paragraph) return;
    const { changes, requests } = planHighlightChange(paragraph, ranges, key, op, isMerge);
    if (requests.length === 0) return;
    try {
      const reply = await highlightTranscribeText<{ fail?: { sentence_id: number }[] }>(
        requests as unknown as globalThis.Record<string, unknown>,
      );
      const failed = new Set<number>();
      for (const f of reply?.fail ?? []) {
        failed.add(Number(f.sentence_id));
        failed.add(-Number(f.sentence_id));
      }
      set((s) => {
        const p = s.processedParagraphs[paragraphIndex];
        if (!p) return s;
        const apply = (e: ProcessedSentence) => {
          const next = changes.get(e.sentence_id);
          return next && !failed.has(e.sentence_id) ? { ...e, highlight: next } : e;
        };
        const paragraphs = s.processedParagraphs.slice();
        paragraphs[paragraphIndex] = {
          originSentences: p.originSentences.map(apply),
          translateSentences: p.translateSentences.map(apply),
        };
        return { processedParagraphs: paragraphs };
      });
    } catch (error) {
      log.error('Highlight request failed:', error);
    }
  }

  // Action-item saves per record key: the queue, how many wait, the newest list and what the
  // service last confirmed (a failed save shows that again once no later save is waiting).
  const todo = {
    queues: new Map<string, Promise<void>>(),
    pending: new Map<string, number>(),
    latest: new Map<string, { list: ActionItem[]; title: string }>(),
    confirmed: new Map<string, ActionItem[]>(),
  };

  async function saveActionItems(id: string): Promise<void> {
    const latest = todo.latest.get(id);
    const left = (todo.pending.get(id) ?? 1) - 1;
    todo.pending.set(id, left);
    if (!latest) return;
    const todo_list = latest.list.map((x) => ({ task: x.task, id: x.id, done: x.done ?? false }));
    try {
      await updateTask({ parent_id: id, title: latest.title, todo_list });
      todo.confirmed.set(id, latest.list);
    } catch (error) {
      log.error('Action item update failed:', error);
      // A later save still waiting sends the screen's state anyway; the last one to fail puts
      // back what the service holds, unless the user has moved on to another record meanwhile.
      const confirmed = todo.confirmed.get(id);
      if ((todo.pending.get(id) ?? 0) === 0 && confirmed) {
        todo.latest.set(id, { ...latest, list: confirmed });
        set((s) => {
          const list = s.record?.todo_list;
          if (s.id !== id || !s.record || !list) return s;
          const restored = list.map((x, i) =>
            confirmed[i] && confirmed[i].task === x.task ? { ...x, done: confirmed[i].done } : x,
          );
          return { record: { ...s.record, todo_list: restored } };
        });
      }
      throw error;
    }
  }

  return {
    ...initial(),
    init: (key, record) => {
      let shown = record;
      const incoming = record.todo_list ?? [];
      const latest = todo.latest.get(key)?.list;
      if ((todo.pending.get(key) ?? 0) > 0 && latest) {
        // A re-read while ticks are still being saved would show the older list: keep the ticks.
        const same = latest.length === incoming.length && latest.every((x, i) => x.task === incoming[i].task);
        if (same) shown = { ...record, todo_list: latest };
      } else {
        todo.confirmed.set(key, incoming);
      }
      // A re-read of the shown record (rename, template) leaves the player as it is: the audio
      // element goes on playing, and the button must keep saying so.
      const audio = get().id === key ? get().audio : { ...initialAudio(), audioRef: get().audio.audioRef };
      set({ id: key, record: shown, fullText: fullTextOf(record), audio });
    },
    setParagraphs: (paragraphs) => set({ processedParagraphs: processParagraphs(paragraphs) }),
    highlight: (ranges, i, key) => change(ranges, i, key, mergeHighlights, true),
    unHighlight: (ranges, i, key) => change(ranges, i, key, excludeHighlights, false),
    updateRecord: (partial) => set((s) => (s.record ? { record: { ...s.record, ...partial } } : s)),
    updateActionItems: (index, done) => {
      const { record, id } = get();
      const items: ActionItem[] = record?.todo_list ?? [];
      const item = items[index];
      if (!record || !item) return Promise.resolve();
      if (!todo.confirmed.has(id)) todo.confirmed.set(id, items);
      // Addressed by position: two items may share a text, and only the ticked one changes.
      const next = items.map((x, i) => (i === index ? { ...x, done } : x));
      set({ record: { ...record, todo_list: next } });
      todo.latest.set(id, { list: next, title: record.title ?? '' });
      todo.pending.set(id, (todo.pending.get(id) ?? 0) + 1);
      // Saves of one record go one after another, each sending the newest list: two quick ticks
      // cannot reach the service out of order and leave the older list there.
      const run = (todo.queues.get(id) ?? Promise.resolve()).then(() => saveActionItems(id));
      todo.queues.set(
        id,
        run.catch(() => {}),
      );
      return run;
    },
    setAudioRef: (el) => set((s) => ({ audio: { ...s.audio, audioRef: el } })),
    setCurrentTime: (seconds) => set((s) => ({ audio: { ...s.audio, currentTime: seconds } })),
    switchPlay: (flag) => set((s) => ({ audio: { ...s.audio, isPlaying: flag ?? !s.audio.isPlaying } })),
    jumpTimePlay: (seconds) => {
      const el = get().audio.audioRef;
      if (el) {
        try {
          el.currentTime = seconds;
          void el.play()?.catch(() => {});
        } catch {
          // Seeking an element without media fails; playback is best effort.
        }
      }
      set((s) => ({ audio: { ...s.audio, currentTime: seconds, isPlaying: true } }));
    },
    destroy: () => set(initial()),
  };
});

registerStoreReset('useRecordStore', () => useRecordStore.getState().destroy());
