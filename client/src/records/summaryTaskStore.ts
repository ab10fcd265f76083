// Summary tasks being polled, per record key. An entry exists only while its task runs.
import { create } from 'zustand';
import { summaryResult, summaryTask } from '@/foundation/api';
import { log } from '@/foundation/log';
import type {
  SummaryResult,
  SummaryTaskOutcome,
  SummaryTaskRequest,
  SummaryTaskStatus,
} from '@/foundation/record/summary';
import type { ActionItem } from '@/foundation/record/types';
import { registerStoreReset } from '@/foundation/user/store';
import { useRecordStore } from './recordStore';

export type { SummaryResult, SummaryTaskOutcome, SummaryTaskRequest, SummaryTaskStatus };

interface TaskEntry {
  status: SummaryTaskStatus;
  result: SummaryResult | null;
  /** Tells a poll loop whether the entry it polls is still its own (not a newer task's). */
  token: number;
}

export const POLL_INTERVAL_MS = 10000;
export const MAX_POLLS = 30;

interface SummaryTaskState {
  tasks: globalThis.Record<string, TaskEntry>;
  /**
   * Finished results that found their record not shown. When the record's detail is read while
   * the task ends, the detail may come without the summary; the tab then takes it from here
   * instead of starting a second task.
   */
  unmerged: globalThis.Record<string, SummaryResult>;
  /**
   * Keys whose last task failed or ended without a summary, whoever started it (the tab, the
   * Templates dialog, the end of a live session): the tab shows the failure instead of waiting.
   */
  failed: globalThis.Record<string, true>;
  /** Merges the kept result of `key` into the shown record; false when there is none. */
  takeUnmerged: (key: string) => boolean;
  startSummaryTask: (req: SummaryTaskRequest) => Promise<SummaryTaskOutcome>;
  pollSummaryResult: (key: string, attempt: number) => Promise<SummaryResult | null>;
  addTask: (key: string) => void;
  updateTaskStatus: (key: string, status: SummaryTaskStatus) => void;
  setTaskResult: (key: string, result: SummaryResult) => void;
  removeTask: (key: string) => void;
  reset: () => void;
}

const wait = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
let nextToken = 1;

/**
 * Puts a finished summary into the shown record, but only when the shown record is the one the
 * task was started for: the user may have opened another record while it ran. Another record
 * reads its summary from the service when it is opened.
 */
export function mergeSummaryIntoRecord(key: string, result: SummaryResult): boolean {
  const records = useRecordStore.getState();
  if (!key || records.id !== key || !records.record) return false;
  const patch: { summary: string; todo_list?: ActionItem[] } = { summary: result.text ?? '' };
  if (result.actions?.length) patch.todo_list = result.actions;
  records.updateRecord(patch);
  return true;
}

export const useSummaryTaskStore = create<SummaryTaskState>()((set, get) => {
  const setFailed = (key: string, failed: boolean) =>
    set((s) => {
      if (Boolean(s.failed[key]) === failed) return s;
      const next = { ...s.failed };
      if (failed) next[key] = true;
      else delete next[key];
      return { failed: next };
    });
  return {
    tasks: {},
    unmerged: {},
    failed: {},

    takeUnmerged: (key) => {
      const kept = get().unmerged[key];
      if (!kept || !mergeSummaryIntoRecord(key, kept)) return false;
      set((s) => {
        const unmerged = { ...s.unmerged };
        delete unmerged[key];
        return { unmerged };
      });
      return true;
    },

    startSummaryTask: async (req) => {
      const key = req.parent_id;
      // The entry is made before the request is sent, so a second start (the tab and "Generate",
      // or a double click) finds it and does not send a second task.
      if (get().tasks[key]) return { response: null, taskStatus: 'in_progress' };
      get().addTask(key);
      setFailed(key, false);
      const token = get().tasks[key]?.token;
      // A reset (sign-out) or a newer task may have taken the key meanwhile: only this task's own
      // failure is recorded.
      const failedHere = () => {
        if (get().tasks[key] === undefined || get().tasks[key]?.token === token) setFailed(key, true);
      };
      try {
        await summaryTask({ ...req });
      } catch (error) {
        log.error('Summary task request failed:', error);
        get().updateTaskStatus(key, 'failed');
        failedHere();
        return { response: null, taskStatus: 'failed' };
      }
      const result = await get().pollSummaryResult(key, 0);
      if (!result) {
        failedHere();
        return { response: null, taskStatus: 'failed' };
      }
      // An empty summary is no summary: the tab would wait for one that never comes, and
      // "Generate" would report a success that changed nothing.
      if (!result.text) {
        failedHere();
        return { response: null, taskStatus: 'failed' };
      }
      if (!mergeSummaryIntoRecord(key, result)) set((s) => ({ unmerged: { ...s.unmerged, [key]: result } }));
      return { response: result, taskStatus: 'completed' };
    },

    pollSummaryResult: async (key, attempt) => {
      const token = get().tasks[key]?.token;
      const mine = () => token !== undefined && get().tasks[key]?.token === token;
      for (let n = attempt; ; n++) {
        if (n >= MAX_POLLS || !mine()) {
          log.warn('Summary task polling timeout');
          if (mine()) get().updateTaskStatus(key, 'failed');
          return null;
        }
        let result: SummaryResult;
        try {
          result = await summaryResult<SummaryResult>({ parent_id: key });
        } catch (error) {
          log.error('Summary result request failed:', error);
          if (mine()) get().updateTaskStatus(key, 'failed');
          return null;
        }
        // A reset (sign-out) or a newer task took the key while this request was out.
        if (!mine()) return null;
        if (result?.status === 'completed') {
          get().setTaskResult(key, result);
          get().updateTaskStatus(key, 'completed');
          return result;
        }
        if (result?.status !== 'running') {
          get().updateTaskStatus(key, 'failed');
          return null;
        }
        await wait(POLL_INTERVAL_MS);
      }
    },

    addTask: (key) =>
      set((s) => ({
        tasks: { ...s.tasks, [key]: { status: 'in_progress', result: null, token: nextToken++ } },
      })),
    updateTaskStatus: (key, status) =>
      set((s) => {
        if (!s.tasks[key]) return s;
        const tasks = { ...s.tasks };
        if (status === 'completed' || status === 'failed') delete tasks[key];
        else tasks[key] = { ...tasks[key], status };
        return { tasks };
      }),
    setTaskResult: (key, result) =>
      set((s) => (s.tasks[key] ? { tasks: { ...s.tasks, [key]: { ...s.tasks[key], result } } } : s)),
    removeTask: (key) =>
      set((s) => {
        const tasks = { ...s.tasks };
        delete tasks[key];
        return { tasks };
      }),
    reset: () => set({ tasks: {}, unmerged: {}, failed: {} }),
  };
});

registerStoreReset('useSummaryTaskStore', () => useSummaryTaskStore.getState().reset());
