// The AI summary of a record as the screens ask for it. The records area runs the task (registered
// as a shell extension); a build without it refuses.
import { shellExtensions } from '../shell/extensions';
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

export interface SummaryTaskRequest {
  parent_id: string;
  to: string;
  template_id?: string;
}

/** Starts the summary of a record and resolves when its task ended. */
export function requestSummary(req: SummaryTaskRequest): Promise<SummaryTaskOutcome> {
  const start = shellExtensions.find((e) => e.startSummary)?.startSummary;
  return start ? start(req) : Promise.reject(new Error('No summary in this build'));
}
