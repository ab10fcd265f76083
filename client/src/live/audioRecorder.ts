// Microphone capture: media stream → worklet (16 kHz, 20 ms frames) → optional Opus encoder
// worker → Base64 chunks handed to `onAudioData`; one `onOneSecond` call per second of audio.

import { log } from '@/foundation/log';
import type { LevelAnalyser } from './audio/levelMeter';
import { toPcm16 } from './audio/mixer';

export const WORKLET_URL = '/lib/record/audio-processor.js';
export const ENCODER_URL = '/lib/record/encoder-work.js';

let encoderSupport: Promise<boolean> | null = null;
let encoderSupportKnown: boolean | null = null;

/** The result of the encoder check once it has completed; null before. */
export function knownEncoderSupport(): boolean | null {
  return encoderSupportKnown;
}

/** Whether the platform can encode Opus (WebCodecs AudioEncoder with opus/48 kHz/mono). */
export function detectAudioEncoderSupport(): Promise<boolean> {
  if (!encoderSupport) {
    encoderSupport = (async () => {
      try {
        if (typeof AudioEncoder === 'undefined' || typeof AudioEncoder.isConfigSupported !== 'function')
          return false;
        const r = await AudioEncoder.isConfigSupported({
          codec: 'opus',
          sampleRate: 48000,
          numberOfChannels: 1,
        });
        return r.supported === true;
      } catch {
        return false;
      }
    })().then((ok) => {
      encoderSupportKnown = ok;
      return ok;
    });
  }
  return encoderSupport;
}

/** Test hook: forget the cached encoder check. */
export function resetEncoderSupportCache(): void {
  encoderSupport = null;
  encoderSupportKnown = null;
}

/** Standard Base64 (padded) of every byte of a buffer, in chunks to bound argument lists. */
export function bytesToBase64(buffer: ArrayBufferLike): string {
  const bytes = new Uint8Array(buffer);
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000) as unknown as number[]);
  }
  return btoa(bin);
}

export type AudioFormat = 'opus' | 'pcm';
type AudioCallback = (base64: string, format: AudioFormat) => void;

/** 16-bit PCM from float samples: clamped, scaled like the worklet does, fraction truncated. */
export function floatToPcm16(data: Float32Array): Int16Array {
  const out = new Int16Array(data.length);
  for (let i = 0; i < data.length; i++) {
    const v = Math.max(-1, Math.min(1, data[i]));
    out[i] = Math.trunc(v < 0 ? v * 32768 : v * 32767);
  }
  return out;
}

/**
 * Frames that do not come (only) from the microphone: 20 ms of 16 kHz floats handed to `attach`'s
 * callback. With `mixesMicrophone` the worklet's frames go to `microphone` instead of the encoder.
 */
export interface FrameInput {
  readonly mixesMicrophone: boolean;
  readonly level: LevelAnalyser;
  attach(emit: (frame: Float32Array) => void): void;
  microphone(frame: Float32Array | Int16Array): void;
  pause(): void;
  resume(): void;
  /** Emits what is still buffered. */
  flush(): void;
  close(): void;
}

const SECOND_SAMPLES = 16000;

export class AudioRecorder {
  private static instance: AudioRecorder | null = null;

  audioContext: AudioContext;
  /** None when only the computer's sound is recorded. */
  mediaStream: MediaStream | null;
  sourceNode: MediaStreamAudioSourceNode | null = null;
  audioWorkletNode: AudioWorkletNode | null = null;
  analyserNode: AnalyserNode | null = null;
  encoderWorker: Worker | null = null;
  isRecording = false;
  isPaused = false;
  noHighAccuracy = true;
  onAudioData: AudioCallback;
  onOneSecond: () => void;
  /** Called once when capture stops on its own (device gone, permission revoked, sound server restarted). */
  onInputLost: ((error: unknown) => void) | null = null;
  private decided = false;
  private onWorkletFlushed: (() => void) | null = null;
  private onWorkerFlushed: (() => void) | null = null;
  readonly input: FrameInput | null;
  private inputSamples = 0;

  private constructor(
    stream: MediaStream | null,
    onAudioData: AudioCallback,
    onOneSecond: () => void,
    input: FrameInput | null,
  ) {
    this.mediaStream = stream;
    this.onAudioData = onAudioData;
    this.onOneSecond = onOneSecond;
    this.input = input;
    this.audioContext = new AudioContext();
  }

  static getInstance(
    stream: MediaStream | null,
    onAudioData: AudioCallback,
    onOneSecond: () => void,
    input: FrameInput | null = null,
  ): AudioRecorder {
    if (!AudioRecorder.instance)
      AudioRecorder.instance = new AudioRecorder(stream, onAudioData, onOneSecond, input);
    return AudioRecorder.instance;
  }

  static current(): AudioRecorder | null {
    return AudioRecorder.instance;
  }

  static destroyInstance(): void {
    const r = AudioRecorder.instance;
    AudioRecorder.instance = null;
    r?.clear();
  }

  /** The format of the chunks it hands out now; null until `start` has decided. */
  get format(): AudioFormat | null {
    if (!this.decided) return null;
    return this.noHighAccuracy ? 'opus' : 'pcm';
  }

  /** Builds the graph and starts capture. `highAccuracy` is the session's setting (1 = PCM). */
  async start(highAccuracy: 0 | 1 = 0): Promise<void> {
    if (this.isRecording) return;
    if (!this.mediaStream) return this.startInputOnly(highAccuracy);
    try {
      if (this.audioContext.state === 'suspended') await this.audioContext.resume();
      await this.audioContext.audioWorklet.addModule(WORKLET_URL);
      // The session may have ended while the module loaded.
      if (this.audioContext.state === 'closed') return;
      this.sourceNode = this.audioContext.createMediaStreamSource(this.mediaStream);
      this.watchTracks(this.mediaStream);
      this.noHighAccuracy = highAccuracy === 0 && (await detectAudioEncoderSupport());
      this.decided = true;
      const node = new AudioWorkletNode(this.audioContext, 'audio-processor', {
        processorOptions: { noHighAccuracy: this.noHighAccuracy },
      });
      this.audioWorkletNode = node;
      if (this.noHighAccuracy) this.createWorker();
      node.port.onmessage = (ev: MessageEvent) => {
        const msg = ev.data as { type: string; data?: Float32Array | Int16Array };
        if (msg.type === 'audioData' && msg.data) {
          if (this.input) this.input.microphone(msg.data);
          else this.routeFrame(msg.data);
        } else if (msg.type === 'oneSecondData') {
          // With an input the seconds are those of the frames it emits.
          if (!this.input) this.onOneSecond();
        } else if (msg.type === 'flushed') {
          this.onWorkletFlushed?.();
        }
      };
      this.sourceNode.connect(node);
      node.connect(this.audioContext.destination);
      this.input?.attach((frame) => this.encodeFrame(frame));
      this.isRecording = true;
      this.isPaused = false;
    } catch (err) {
      log.error('Failed to start AudioRecorder:', err);
      throw err;
    }
  }

  /** No microphone: the input's frames are all there is; no audio graph is needed. */
  private async startInputOnly(highAccuracy: 0 | 1): Promise<void> {
    const input = this.input;
    if (!input) throw new Error('AudioRecorder has neither a microphone nor an input');
    this.noHighAccuracy = highAccuracy === 0 && (await detectAudioEncoderSupport());
    if (this.audioContext.state === 'closed') return;
    if (this.noHighAccuracy) this.createWorker();
    input.attach((frame) => this.encodeFrame(frame));
    this.isRecording = true;
    this.isPaused = false;
  }

  /** One frame of an input: the same encoding as the microphone's frames, and its seconds. */
  private encodeFrame(frame: Float32Array): void {
    if (this.isPaused) return;
    // Counted first: handing the frame to the worker detaches its buffer.
    this.inputSamples += frame.length;
    if (this.noHighAccuracy && this.encoderWorker) {
      this.encoderWorker.postMessage({ type: 'pcm', data: frame }, [frame.buffer]);
    } else {
      // The host's 16-bit samples come back exactly (the worklet's rounding would shift them).
      this.handleChunk(toPcm16(frame), 'pcm');
    }
    if (this.inputSamples >= SECOND_SAMPLES) {
      this.inputSamples -= SECOND_SAMPLES;
      this.onOneSecond();
    }
  }

  private createWorker(): void {
    if (this.encoderWorker) return;
    const w = new Worker(ENCODER_URL, { type: 'module' });
    w.onmessage = (ev: MessageEvent) => {
      const msg = ev.data as { type: string; data?: Uint8Array };
      if (msg.type === 'opus' && msg.data) this.handleChunk(msg.data, 'opus');
      else if (msg.type === 'flushed') this.onWorkerFlushed?.();
    };
    this.encoderWorker = w;
  }

  // A frame made before a mode change may arrive after it: the current mode decides what is sent,
  // so the bytes always match the format the session declared.
  private routeFrame(data: Float32Array | Int16Array): void {
    if (this.noHighAccuracy && this.encoderWorker) {
      this.encoderWorker.postMessage({ type: 'pcm', data }, [data.buffer]);
    } else {
      this.handleChunk(data instanceof Float32Array ? floatToPcm16(data) : data, 'pcm');
    }
  }

  private watchTracks(stream: MediaStream): void {
    for (const track of stream.getAudioTracks()) {
      track.addEventListener('ended', () => {
        // Our own stop ends the tracks too; only an end while capturing is a loss.
        if (this.isRecording && this.mediaStream === stream)
          this.onInputLost?.(new DOMException('The microphone stopped', 'NotReadableError'));
      });
    }
  }

  /** Continues capture from another microphone stream (after the first one ended). */
  replaceStream(stream: MediaStream): void {
    const old = this.mediaStream;
    this.mediaStream = stream;
    for (const t of old?.getTracks() ?? []) t.stop();
    if (!this.isRecording || !this.audioWorkletNode) return;
    try {
      this.sourceNode?.disconnect();
    } catch (err) {
      log.warn('Source disconnect failed:', err);
    }
    this.sourceNode = this.audioContext.createMediaStreamSource(stream);
    this.watchTracks(stream);
    if (!this.isPaused) {
      this.sourceNode.connect(this.audioWorkletNode);
      if (this.analyserNode) this.sourceNode.connect(this.analyserNode);
    }
  }

  private handleChunk(data: ArrayBufferView, format: AudioFormat): void {
    if (this.isPaused) return;
    try {
      this.onAudioData(bytesToBase64(data.buffer), format);
    } catch (err) {
      log.error('Audio chunk handling failed:', err);
    }
  }

  pause(): void {
    if (!this.isRecording || this.isPaused) return;
    this.isPaused = true;
    this.input?.pause();
    try {
      if (this.audioWorkletNode) this.sourceNode?.disconnect(this.audioWorkletNode);
      if (this.analyserNode) this.sourceNode?.disconnect(this.analyserNode);
    } catch (err) {
      log.warn('Pause disconnect failed:', err);
    }
  }

  resume(): void {
    if (!this.isRecording || !this.isPaused) return;
    this.isPaused = false;
    this.input?.resume();
    if (this.audioWorkletNode) this.sourceNode?.connect(this.audioWorkletNode);
    if (this.analyserNode) this.sourceNode?.connect(this.analyserNode);
  }

  /**
   * Ends capture and hands the worklet's partly filled frame and the encoder's last packets to
   * `onAudioData`; resolves once they have been delivered.
   */
  async flush(): Promise<void> {
    const node = this.audioWorkletNode;
    if (!this.isRecording || (!node && !this.input)) return;
    try {
      this.sourceNode?.disconnect();
    } catch (err) {
      log.warn('Flush disconnect failed:', err);
    }
    // Audio captured before a pause is still the user's: let the last frames through.
    this.isPaused = false;
    if (node) {
      await new Promise<void>((resolve) => {
        this.onWorkletFlushed = resolve;
        node.port.postMessage({ type: 'flush' });
      });
      this.onWorkletFlushed = null;
    }
    this.input?.flush();
    const worker = this.encoderWorker;
    if (this.noHighAccuracy && worker) {
      await new Promise<void>((resolve) => {
        this.onWorkerFlushed = resolve;
        worker.postMessage({ type: 'flush' });
      });
      this.onWorkerFlushed = null;
    }
  }

  stop(): void {
    this.input?.close();
    if (!this.isRecording) return;
    for (const t of this.mediaStream?.getTracks() ?? []) t.stop();
    this.isRecording = false;
    this.isPaused = false;
    this.sourceNode?.disconnect();
    this.sourceNode = null;
    if (this.audioWorkletNode) {
      this.audioWorkletNode.port.onmessage = null;
      this.audioWorkletNode.disconnect();
    }
    this.audioWorkletNode = null;
    this.encoderWorker?.terminate();
    this.encoderWorker = null;
    this.analyserNode?.disconnect();
    this.analyserNode = null;
  }

  clear(): void {
    this.stop();
    if (this.audioContext.state !== 'closed') {
      this.audioContext.close().catch((err) => log.warn('AudioContext close failed:', err));
    }
    // Also when start never completed: the microphone must be released.
    for (const t of this.mediaStream?.getTracks() ?? []) t.stop();
    this.encoderWorker?.terminate();
    this.encoderWorker = null;
  }

  getAnalyserNode(): LevelAnalyser | null {
    // The meter shows what is sent: with an input, that is the input's frames.
    if (this.input) return this.isRecording ? this.input.level : null;
    if (!this.sourceNode) return null;
    if (this.analyserNode) return this.analyserNode;
    try {
      const a = this.audioContext.createAnalyser();
      a.fftSize = 256;
      a.smoothingTimeConstant = 0.8;
      if (!this.isPaused) this.sourceNode.connect(a);
      this.analyserNode = a;
      return a;
    } catch (err) {
      log.error('Analyser creation failed:', err);
      return null;
    }
  }

  /** `opus` true: Opus mode (worker present); false: 16-bit PCM (worker terminated). */
  updateHighAccuracyMode(opus: boolean): void {
    this.noHighAccuracy = opus;
    if (!this.audioWorkletNode && !this.input) return;
    this.audioWorkletNode?.port.postMessage({ type: 'updateConfig', noHighAccuracy: opus });
    if (opus) this.createWorker();
    else if (this.encoderWorker) {
      this.encoderWorker.terminate();
      this.encoderWorker = null;
    }
  }
}
