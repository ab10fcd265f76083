// Audio worklet "audio-processor": resamples the microphone to 16 kHz mono and posts 20 ms
// frames (float for the Opus encoder, 16-bit for PCM) plus one tick per second of audio.
import { type FrameMessage, FrameProcessor } from './frame-processor';

interface ProcessorOptions {
  processorOptions?: { noHighAccuracy?: boolean };
}

class AudioProcessor extends AudioWorkletProcessor {
  private readonly core: FrameProcessor;

  constructor(options?: unknown) {
    super(options);
    const opts = (options as ProcessorOptions | undefined)?.processorOptions;
    this.core = new FrameProcessor(sampleRate, opts?.noHighAccuracy ?? true, (m: FrameMessage) => {
      if (m.type === 'audioData') this.port.postMessage(m, [m.data.buffer]);
      else this.port.postMessage(m);
    });
    this.port.onmessage = (ev: MessageEvent) => {
      const d = ev.data as { type?: string; noHighAccuracy?: boolean };
      if (d?.type === 'updateConfig' && typeof d.noHighAccuracy === 'boolean')
        this.core.noHighAccuracy = d.noHighAccuracy;
      else if (d?.type === 'flush') this.core.flush();
    };
  }

  process(inputs: Float32Array[][]): boolean {
    const channel = inputs[0]?.[0];
    if (channel && channel.length > 0) this.core.process(channel);
    return true;
  }
}

registerProcessor('audio-processor', AudioProcessor);
