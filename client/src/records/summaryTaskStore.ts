// Summary tasks being polled, per record key. An entry exists only while its task runs.
import { create } from 'zustand';
import { summaryResult, summaryTask } from '@/foundation/api';
import { log } from '@/foundation/log';
import { registerStoreReset } from '@/foundation/user/store';
import type { ActionItem } from './types';

export interface SummaryResult {
  status: string;
  text?: string;
  actions?: ActionItem[];
}

export type SummaryTaskStatus = 'in_progress' | 'completed' | 'failed';

export interface SummaryTaskOutcome {
  response: SummaryResult | null;
  taskStatus: SummaryTaskStatus;
}

interface TaskEntry {
  status: SummaryTaskStatus;
  result: SummaryResult | null;
}

export const POLL_INTERVAL_MS = 10000;
export const MAX_POLLS = 30;

interface SummaryTaskState {
  tasks: globalThis.Record<string, TaskEntry>;
  startSummaryTask: (req: {
    parent_id: string;
    to: string;
    template_id?: string;
  }) => Promise<SummaryTaskOutcome>;
  pollSummaryResult: (key: string, attempt: number) => Promise<SummaryResult | null>;
  addTask: (key: string) => void;
  updateTaskStatus: (key: string, status: SummaryTaskStatus) => void;
  setTaskResult: (key: string, result: SummaryResult) => void;
  removeTask: (key: string) => void;
  reset: () => void;
}

const wait = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export const useSummaryTaskStore = create<SummaryTaskState>()((set, get) => ({
  tasks: {},

  startSummaryTask: async (req) => {
    const key = req.parent_id;
    if (get().tasks[key]) return { response: null, taskStatus: 'in_progress' };
    try {
      await summaryTask(req as unknown as globalThis.Record<string, unknown>);
    } catch (error) {
      log.error('Summary task request failed:', error);
      get().updateTaskStatus(key, 'failed');
      return { response: null, taskStatus: 'failed' };
    }
    get().addTask(key);
    const result = await get().pollSummaryResult(key, 0);
    return result ? { response: result, taskStatus: 'completed' } : { response: null, taskStatus: 'failed' };
  },

  pollSummaryResult: async (key, attempt) => {
    for (let n = attempt; ; n++) {
      if (n >= MAX_POLLS || !get().tasks[key]) {
        log.warn('Summary task polling timeout');
        get().updateTaskStatus(key, 'failed');
        return null;
      }
      let result: SummaryResult;
      try {
        result = await summaryResult<SummaryResult>({ parent_id: key });
      } catch (error) {
        log.error('Summary result request failed:', error);
        get().updateTaskStatus(key, 'failed');
        return null;
      }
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

  addTask: (key) => set((s) => ({ tasks: { ...s.tasks, [key]: { status: 'in_progress', result: null } } })),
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
  reset: () => set({ tasks: {} }),
}));

registerStoreReset('useSummaryTaskStore', () => useSummaryTaskStore.getState().reset());
