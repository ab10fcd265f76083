// Speaker badges in the live view: requests carry the session's record key, and the paragraphs
// held in the session store change by the same rule the service applies.
import type { SpeakerHost } from '@/foundation/record/speakers/host';
import { useTranscribingStore } from './store';

export const liveSpeakerHost: SpeakerHost = {
  recordKey: () => useTranscribingStore.getState().page_operate_id,
  paragraphs: () => useTranscribingStore.getState().paragraphs,
  changed: (naming) => useTranscribingStore.getState().setParagraphSpeaker(naming),
  deleted: (speakerId) => useTranscribingStore.getState().deleteParagraphsSpeaker(speakerId),
};
