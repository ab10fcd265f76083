// Level meter: 2 px bars of the analyser's frequency bins, at most 30 redraws a second, drawn on
// a backing store four times the displayed size.
import { useEffect, useRef } from 'react';
import { RecordingStatus, useTranscribingStore } from './store';

const SCALE = 4;
const FRAME_MS = 1000 / 30;
const BAR = 2;
const GAP = 5;
const COLOR = '#8A8A8E';

export function drawBars(
  ctx: CanvasRenderingContext2D,
  width: number,
  height: number,
  bins: Uint8Array | null,
  flat: boolean,
) {
  ctx.clearRect(0, 0, width, height);
  ctx.fillStyle = COLOR;
  const count = bins ? bins.length : Math.ceil(width / GAP);
  for (let i = 0; i < count; i++) {
    const x = i * GAP;
    if (x + BAR > width) break;
    const h = flat || !bins ? 2 : Math.max(2, Math.round((bins[i] / 255) * height));
    const y = (height - h) / 2;
    const r = Math.min(1, h / 2);
    ctx.beginPath();
    if (typeof ctx.roundRect === 'function') ctx.roundRect(x, y, BAR, h, r);
    else ctx.rect(x, y, BAR, h);
    ctx.fill();
  }
}

export function AudioWaveform({ idle = false }: { idle?: boolean }) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const recorder = useTranscribingStore((s) => s.recorder);
  const status = useTranscribingStore((s) => s.recordingStatus);

  useEffect(() => {
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext('2d');
    if (!canvas || !ctx) return;
    let analyser = idle ? null : (recorder?.getAnalyserNode() ?? null);
    let bins: Uint8Array<ArrayBuffer> | null = analyser ? new Uint8Array(analyser.frequencyBinCount) : null;
    let last = 0;
    let raf = 0;
    const paused = status === RecordingStatus.PAUSED;
    const draw = (now: number) => {
      raf = requestAnimationFrame(draw);
      if (now - last < FRAME_MS) return;
      // Keep the frame grid aligned: advance by whole intervals.
      last = last === 0 ? now : last + Math.floor((now - last) / FRAME_MS) * FRAME_MS;
      const w = canvas.clientWidth;
      const h = canvas.clientHeight;
      if (canvas.width !== w * SCALE || canvas.height !== h * SCALE) {
        canvas.width = w * SCALE;
        canvas.height = h * SCALE;
      }
      if (!analyser && !idle && recorder) {
        analyser = recorder.getAnalyserNode();
        bins = analyser ? new Uint8Array(analyser.frequencyBinCount) : null;
      }
      if (analyser && bins && !paused) analyser.getByteFrequencyData(bins);
      ctx.setTransform(SCALE, 0, 0, SCALE, 0, 0);
      drawBars(ctx, w, h, bins, paused || !analyser);
    };
    raf = requestAnimationFrame(draw);
    return () => cancelAnimationFrame(raf);
  }, [recorder, status, idle]);

  return (
    <canvas ref={canvasRef} className="block h-[26px] w-full" aria-hidden data-testid="audio-waveform" />
  );
}
