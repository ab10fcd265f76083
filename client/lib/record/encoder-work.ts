// Encoder worker "encoder-work". Opus encoding arrives with the live session; until then it
// answers every message with an explicit error so a caller cannot mistake it for working.
self.onmessage = () => {
  self.postMessage({ type: 'error', message: 'encoder not available in this build' });
};
