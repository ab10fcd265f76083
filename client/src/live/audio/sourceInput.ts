// The recorder's frames when the computer's sound is a source: the host's chunks, alone or mixed
// with the microphone's worklet frames, metered as they are sent.
import type { FrameInput } from '../audioRecorder';
import { FrameLevelMeter } from './levelMeter';
import { FrameMixer } from './mixer';
import type { SystemAudioCapture } from './systemAudio';

export class SourceInput implements FrameInput {
  readonly mixesMicrophone: boolean;
  readonly level = new FrameLevelMeter();
  private readonly mixer: FrameMixer;
  private emit: ((frame: Float32Array) => void) | null = null;

  constructor(
    mixMicrophone: boolean,
    private readonly capture: SystemAudioCapture,
  ) {
    this.mixesMicrophone = mixMicrophone;
    this.mixer = new FrameMixer(mixMicrophone ? ['microphone', 'system'] : ['system'], (frame) => {
      this.level.take(frame);
      this.emit?.(frame);
    });
    capture.attach((samples) => this.mixer.push('system', samples));
  }

  attach(emit: (frame: Float32Array) => void): void {
    this.emit = emit;
  }

  microphone(frame: Float32Array | Int16Array): void {
    this.mixer.push('microphone', frame);
  }

  pause(): void {
    this.capture.pause();
  }

  resume(): void {
    this.capture.resume();
  }

  flush(): void {
    this.mixer.flush();
  }

  close(): void {
    this.capture.close();
  }
}
