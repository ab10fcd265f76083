// Hand-off of a finished record to the AI summary.
import type { StateCreator } from 'zustand';
import { firebaseAnalytics } from '@/foundation/analytics';
import { requestSummary } from '@/foundation/record/summary';
import { TranscribingType } from '../types';
import type { SummarySlice, TranscribingState } from './types';

export const createSummarySlice: StateCreator<
  TranscribingState,
  [['zustand/persist', unknown]],
  [],
  SummarySlice
> = (_set, get) => ({
  summaryRecord: async (uiLanguage, target) => {
    const s = get();
    // The end passes its own record, which the store may no longer show.
    const recordId = target?.recordId ?? s.page_operate_id;
    const type = target?.transcribingType ?? s.transcribingType;
    const to = target?.to ?? s.to;
    firebaseAnalytics.track('CO_trans_hist_action_gening');
    try {
      const outcome = await requestSummary({
        parent_id: recordId,
        to: type === TranscribingType.TRANSLATION ? to : uiLanguage,
      });
      if (outcome.taskStatus === 'failed') throw new Error('Summary task failed');
      if (outcome.taskStatus === 'completed' && outcome.response) {
        // The task store has put it into the record it was started for, if that one is shown.
        const r = outcome.response;
        firebaseAnalytics.track('CO_trans_hist_action_success', {
          actions: Boolean(r.actions?.length),
          summary: Boolean(r.text),
        });
      }
    } catch (error) {
      firebaseAnalytics.track('CO_trans_hist_action_fail');
      throw error;
    }
  },
});
