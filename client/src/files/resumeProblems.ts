// Unfinished uploads that cannot continue as they were: their file changed or went away, or the
// service no longer knows the upload. Each is shown with the way on (start again or dismiss).
import { create } from 'zustand';
import type { HostFileInfo } from './hostFile';
import type { JournalState } from './resume';

export interface JournalOffer {
  upload_id: string;
  state: JournalState;
  file: HostFileInfo | null;
  problem: 'changed' | 'missing' | 'unknown' | null;
}

export const useResumeProblems = create<{ problems: JournalOffer[] }>(() => ({ problems: [] }));

export function addResumeProblem(offer: JournalOffer): void {
  useResumeProblems.setState((s) => ({
    problems: [...s.problems.filter((p) => p.upload_id !== offer.upload_id), offer],
  }));
}
