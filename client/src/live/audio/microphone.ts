/**
 * What the microphone is opened with. A browser's call processing (echo cancellation, noise
 * suppression, automatic gain) reshapes speech for a listener; in Chromium it made the
 * recogniser get about half as many words wrong again. The recogniser wants the voice as the
 * microphone hears it.
 */
export const MICROPHONE_CONSTRAINTS: MediaStreamConstraints = {
  audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
};
