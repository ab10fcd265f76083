// Audio worklet "audio-processor". The capture pipeline (decimation to 16 kHz, 20 ms frames,
// one-second ticks) is added with the live session; until then it only registers its name.
class AudioProcessor extends AudioWorkletProcessor {
  process(): boolean {
    return true;
  }
}
registerProcessor('audio-processor', AudioProcessor);
