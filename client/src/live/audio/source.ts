// Where the live session's audio comes from. The computer's own sound is captured by the
// desktop host, so outside it only the microphone exists.
import { isHost } from '@/foundation/host';

export type AudioSource = 'microphone' | 'system' | 'both';

export const AUDIO_SOURCES: readonly AudioSource[] = ['microphone', 'system', 'both'];

/** A stored or given value as a source; anything unknown (older settings, typos) is the microphone. */
export function parseAudioSource(value: unknown): AudioSource {
  return AUDIO_SOURCES.includes(value as AudioSource) ? (value as AudioSource) : 'microphone';
}

/** Whether the computer's sound can be offered at all. */
export function systemAudioAvailable(): boolean {
  return isHost();
}

/** The source a session started now would use. */
export function effectiveSource(value: unknown): AudioSource {
  return systemAudioAvailable() ? parseAudioSource(value) : 'microphone';
}

export const usesMicrophone = (s: AudioSource) => s !== 'system';
export const usesSystemAudio = (s: AudioSource) => s !== 'microphone';
