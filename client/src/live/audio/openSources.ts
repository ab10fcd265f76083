// Opens what the chosen source needs before a session starts: the microphone, the host's capture
// of the computer's sound, or both. Either failing fails the start (no silent fallback to the
// other source) and releases what was already opened.
import { toast } from 'sonner';
import { log } from '@/foundation/log';
import type { FrameInput } from '../audioRecorder';
import { type AudioSource, usesMicrophone, usesSystemAudio } from './source';
import { SourceInput } from './sourceInput';
import { SystemAudioCapture, SystemAudioError, systemAudioErrorMessage } from './systemAudio';

export interface OpenedSources {
  stream: MediaStream | null;
  input: FrameInput | null;
}

export async function openSources(
  source: AudioSource,
  openMicrophone: () => Promise<MediaStream>,
): Promise<OpenedSources> {
  const stream = usesMicrophone(source) ? await openMicrophone() : null;
  if (!usesSystemAudio(source)) return { stream, input: null };
  try {
    const capture = await SystemAudioCapture.start();
    return { stream, input: new SourceInput(stream !== null, capture) };
  } catch (error) {
    for (const track of stream?.getTracks() ?? []) track.stop();
    throw error;
  }
}

export function showSystemAudioError(error: SystemAudioError): void {
  log.error('System audio capture did not start:', error.hostText);
  toast.error(systemAudioErrorMessage(error.hostText));
}

export { SystemAudioError };
