import { logEvent } from 'firebase/analytics';
import { useEffect, useRef } from 'react';
import { initAnalytics } from './firebase';
import { log } from './log';

/** Constant name → event name that is sent. */
export const EventName = {
  WEBAPP_SHOW: 'Webapp_show',
  LOGIN_DETAIL_ENTER: 'DL_login_detail_enter',
  LOGIN_SUCCESSFUL: 'DL_login_detail_successful',
  LOGIN_FAILED: 'DL_login_detail_fail',
  DL_LOGIN_CLICK_SUCCESS: 'DL_login_click_success',
  DL_LOGIN_CLICK_FAIL: 'DL_login_click_fail',
  DL_EMAIL_CODE_ENTER: 'DL_email_code_enter',
  DL_LOGIN_EMAIL_SUCCESS: 'DL_login_email_success',
  DL_LOGIN_EMAIL_FAIL: 'DL_login_email_fail',
  DL_NAME_ENTER: 'DL_name_enter',
  DL_NAME_CREAT_SUCCESS: 'DL_name_creat_success',
  DL_NAME_CREAT_FAIL: 'DL_name_creat_fail',
  CO_TRANSCRIBE_SHOW: 'CO_transcribe_show',
  CO_TRANS_MIC_PERMISSION_SUCCESS: 'CO_trans_mic_permission_success',
  CO_TRANS_MIC_PERMISSION_FAIL: 'CO_trans_mic_permission_fail',
  CO_TRANS_SESSION_START: 'CO_trans_session_start',
  CO_TRANS_PAGE_SHOW: 'CO_trans_page_show',
  CO_TRANSCRIBE_MODE_CLICK: 'CO_transcribe_mode_click',
  CO_TRANS_SETTING_TWOWAY_SWITCH: 'CO_trans_setting_twoway_switch',
  CO_TRANS_SETTING_SPEAKER_OPEN: 'CO_trans_setting_speaker_open',
  CO_TRANSCRIBE_END: 'CO_transcribe_end',
  CO_TRANS_CONTENT_TRUE: 'CO_trans_content_true',
  CO_TRANS_HIST_ACTION_GENING: 'CO_trans_hist_action_gening',
  CO_TRANS_HIST_ACTION_SUCCESS: 'CO_trans_hist_action_success',
  CO_TRANS_HIST_ACTION_FAIL: 'CO_trans_hist_action_fail',
  CO_TRANS_HIT_PAGE_SHOW: 'CO_trans_hist_page_show',
  CO_TRANS_AI_SHOW: 'CO_trans_ai_show',
  CO_TRANSCRIBE_HISTORY_RECORD_CLICK: 'CO_transcrible_history_record_click',
  CO_TRANSCRIBE_HISTORY_RECORD_PLAY: 'CO_transcrible_history_record_play',
  CO_TRANS_HIST_HIGHLITTAB_PAGE_SHOW: 'CO_trans_hist_highlittab_page_show',
  CO_TRANS_HIST_SUMTAB_PAGE_SHOW: 'CO_trans_hist_sum_page_show',
  CO_TRANS_HIST_ACTIONTAB_PAGE_SHOW: 'CO_trans_hist_actiontab_page_show',
  CO_TRANS_AI_QUERY_CLICK: 'CO_trans_ai_query_click',
  CO_TRANS_AI_CHAT_CLICK: 'CO_trans_ai_chat_click',
  CO_TRANSCRIBLE_ASKAI_SUCCESS: 'CO_transcrible_askai_success',
  CO_TRANSCRIBLE_ASKAI_FAIL: 'CO_transcrible_askai_fail',
  CO_TRANS_AI_TEMPLATE_CLICK: 'CO_trans_ai_template_click',
  CO_TRANS_TEMPLATE_GENERATE: 'CO_trans_template_generate',
  CO_TRANSCRIBLE_HISTORY_OUTPUT_SHOW: 'CO_transcrible_history_output_show',
  NOTIFICATION_RECEIVED: 'notification_received',
  RECORD_SUMMARY_COPIED: 'record_summary_copied',
  FT_FILE_SHOW: 'FT_file_show',
  CO_TRANS_HIST_ACTION_TRUE: 'CO_trans_hist_action_true',
  CO_TRANS_FLOAT_SHOW: 'CO_trans_float_show',
  CO_TRANS_FLOAT_CAPSULE_SHOW: 'CO_trans_float_capsule_show',
  CO_TRANS_SETTING_PCM_CLICK: 'CO_trans_setting_pcm_click',
  CO_TRANS_SETTING_SPEAKER_CLICK: 'CO_trans_setting_speaker_click',
  CO_TRANS_SPEAKER_CLICK: 'CO_trans_speaker_click',
  CO_TRANS_SPEAKER_TAG: 'CO_trans_speaker_tag',
  CO_TRANS_SPEAKER_UNTAG: 'CO_trans_speaker_untag',
  CO_TRANS_SPEAKER_DELETE: 'CO_trans_speaker_delete',
  CO_TRANS_HIST_SPEAKER_CLICK: 'CO_trans_hist_speaker_click',
  CO_TRANS_HIST_SPEAKER_TAG: 'CO_trans_hist_speaker_tag',
  CO_TRANS_HIST_SPEAKER_UNTAG: 'CO_trans_hist_speaker_untag',
  CO_TRANS_HIST_SPEAKER_DELETE: 'CO_trans_hist_speaker_delete',
  CO_TRANS_AI_CLICK: 'CO_trans_ai_click',
  CO_TRANSCRIBE_ASKAI_SHOW: 'CO_transcrible_askai_show',
  CO_TRANS_TEMPLATE_CLICK: 'CO_trans_template_click',
  CO_TRANS_TEMPLATE_GENER_CLICK: 'CO_trans_template_gener_click',
  CO_TRANS_TEMPLATE_CLOSE_CLICK: 'CO_trans_template_close_click',
} as const;

export type EventNameValue = (typeof EventName)[keyof typeof EventName];
export type EventParams = Record<string, string | number | boolean>;

class FirebaseAnalyticsLogger {
  readonly EventName = EventName;
  readonly analytics = initAnalytics();

  /** Logs one event; never throws. */
  track(name: EventNameValue | string, params?: EventParams): void {
    if (!this.analytics) {
      log.warn('Firebase Analytics is not initialized.');
      return;
    }
    try {
      logEvent(this.analytics, name, params);
    } catch (error) {
      log.log('🚀 ~ FirebaseAnalytics ~ track ~ error:', error);
    }
  }
}

let logger: FirebaseAnalyticsLogger | null = null;

/** Makes sure the process-wide logger exists. */
export function initFirebaseAnalytics(): FirebaseAnalyticsLogger {
  logger ??= new FirebaseAnalyticsLogger();
  return logger;
}

export const firebaseAnalytics: FirebaseAnalyticsLogger = initFirebaseAnalytics();

/** Logs `name` once when the calling screen is first shown. */
export function useTrackOnShow(name: EventNameValue | string, params?: EventParams, enabled = true): void {
  const done = useRef(false);
  // Only the first showing counts; later param changes are not new showings.
  useEffect(() => {
    if (!enabled || done.current) return;
    done.current = true;
    log.log(`Event ${name} mounted with params:`, params);
    firebaseAnalytics.track(name, params);
  }, [enabled, name, params]);
}
