// The "StartTranscription" message of a task, from the session's current settings.
import { generateNonce, generateSignature, secureConfig } from '@/foundation/credentials';
import { useUserStore } from '@/foundation/user/store';
import { generateUUID } from '@/foundation/uuid';
import { detectAudioEncoderSupport } from '../audioRecorder';
import type { StreamMessage } from '../socket';
import type { TranscribingState } from './types';

export const INSTALL_ID_KEY = 'install_id';

/** The installation's id, created once and never cleared. */
export function getInstallId(): string {
  let id = localStorage.getItem(INSTALL_ID_KEY);
  if (!id) {
    id = generateUUID();
    localStorage.setItem(INSTALL_ID_KEY, id);
  }
  return id;
}

export async function buildStartMessage(get: () => TranscribingState): Promise<StreamMessage> {
  const timestamp = Math.floor(Date.now() / 1000);
  const nonce = generateNonce();
  const to = get().to;
  const [sig, appKey, opus] = await Promise.all([
    generateSignature(timestamp, nonce, to),
    secureConfig.getAppKey(),
    detectAudioEncoderSupport(),
  ]);
  const s = get();
  const user = useUserStore.getState().user;
  const payload: Record<string, unknown> = {
    app_key: appKey,
    app_name: 'web',
    from: s.from,
    to,
    format: s.high_accuracy === 0 && opus ? 'opus' : 'pcm',
    timestamp,
    translate_result: s.transcribingType,
    page_operate_id: s.page_operate_id,
    uid: user ? String(user.uid) : '',
    token: user?.token ?? '',
    scene: 4,
    install_id: getInstallId(),
    nonce,
    sig,
    speaker_diarization: s.speaker_diarization,
  };
  if (s.dual_language_recognition !== undefined)
    payload.dual_language_recognition = s.dual_language_recognition;
  return { header: { name: 'StartTranscription' }, payload };
}
