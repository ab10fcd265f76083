// Encoder worker "encoder-work": compresses 20 ms float frames to Opus packets (16 kHz, mono,
// 32 kbit/s constant bit rate) with WebCodecs and posts each packet with its buffer transferred.

const scope = self as unknown as {
  onmessage: ((ev: MessageEvent) => void) | null;
  postMessage(message: unknown, transfer: Transferable[]): void;
};

let encoder: AudioEncoder | null = null;

function ensureEncoder(): AudioEncoder {
  if (encoder && encoder.state !== 'closed') return encoder;
  const enc = new AudioEncoder({
    output: (chunk: EncodedAudioChunk) => {
      const bytes = new Uint8Array(chunk.byteLength);
      chunk.copyTo(bytes);
      scope.postMessage({ type: 'opus', data: bytes }, [bytes.buffer]);
    },
    error: (e: DOMException) => console.error('Encoder error:', e),
  });
  enc.configure({
    codec: 'opus',
    sampleRate: 16000,
    numberOfChannels: 1,
    bitrate: 32000,
    bitrateMode: 'constant',
  });
  encoder = enc;
  return enc;
}

export function toFloat(data: unknown): Float32Array | null {
  if (data instanceof Float32Array) return data;
  if (data instanceof Int16Array) {
    const out = new Float32Array(data.length);
    for (let i = 0; i < data.length; i++) out[i] = data[i] / 32768;
    return out;
  }
  const name = (data as { constructor?: { name?: string } } | null)?.constructor?.name ?? typeof data;
  console.error('Unsupported audio data type:', name);
  return null;
}

function encode(samples: Float32Array): void {
  try {
    const enc = ensureEncoder();
    const audio = new AudioData({
      format: 'f32-planar',
      sampleRate: 16000,
      numberOfChannels: 1,
      numberOfFrames: samples.length,
      timestamp: Math.round(performance.now() * 1000),
      data: samples as Float32Array<ArrayBuffer>,
    });
    enc.encode(audio);
    audio.close();
  } catch (e) {
    console.error('Encoder error:', e);
  }
}

/** Emits the packets the encoder still holds, then tells the recorder. */
async function flush(): Promise<void> {
  try {
    if (encoder && encoder.state === 'configured') await encoder.flush();
  } catch (e) {
    console.error('Encoder error:', e);
  }
  scope.postMessage({ type: 'flushed' }, []);
}

scope.onmessage = (ev: MessageEvent) => {
  const msg = ev.data as { type?: string; data?: unknown };
  if (msg?.type === 'flush') {
    void flush();
    return;
  }
  if (msg?.type !== 'pcm') return;
  const samples = toFloat(msg.data);
  if (samples) encode(samples);
};
