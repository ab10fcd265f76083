// What the AI chat is about on the live pages: the running session's transcript.
import type { ChatScene, ChatSource } from '@/foundation/chat';
import { RecordingStatus, useTranscribingStore } from './store';

const liveText = () => useTranscribingStore.getState().fullText;

/** The chat source of a live page with key `key` (400 for the live record, 401 elsewhere). */
export function liveChatSource(key: string, scene: ChatScene): ChatSource {
  return {
    key,
    scene,
    transcript: liveText,
    liveText,
    analyticsScene: () =>
      scene === 401
        ? 'history'
        : useTranscribingStore.getState().recordingStatus === RecordingStatus.PAUSED
          ? 'pause'
          : 'going',
  };
}
