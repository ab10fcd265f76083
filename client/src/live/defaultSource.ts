// Gives a new user a source language the speech service can recognise, so the first Record works
// without touching the language selector.
import { getLanguageList } from '@/foundation/api/catalogue';
import { log } from '@/foundation/log';
import { isLiveStatus, RecordingStatus, useTranscribingStore } from './store';
import { pickSourceLanguage, setDefaultSource, sourceChosenByUser } from './store/sourceLanguage';

let loading: Promise<void> | null = null;

/** Loads the language list once and applies the default unless the user already chose. */
export function applyDefaultSourceLanguage(
  preferred: readonly string[] = navigator.languages ?? [],
): Promise<void> {
  loading ??= (async () => {
    try {
      const list = await getLanguageList('en');
      const code = pickSourceLanguage(Array.isArray(list) ? list : [], preferred, 'zh');
      setDefaultSource(code);
      const s = useTranscribingStore.getState();
      const idle = !isLiveStatus(s.recordingStatus) && s.recordingStatus !== RecordingStatus.STOPPING;
      if (!sourceChosenByUser() && idle) s.setTranscribeState({ from: code });
    } catch (error) {
      // Without the list the built-in default stays; a later page load tries again.
      log.warn('Language list for the default source language failed:', error);
      loading = null;
    }
  })();
  return loading;
}
