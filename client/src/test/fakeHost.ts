// The desktop host's page API as the system-audio code meets it: commands answer asynchronously
// (a start may be held open or refused with the host's text), events reach every listener until
// it unlistens.
import type { CaptureCommand } from '@/live/audio/systemAudio';

export class FakeHost {
  readonly calls: string[] = [];
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();
  /** The start's answer: null succeeds, a text is the host's refusal. */
  startError: string | null = null;
  private held: (() => void)[] = [];
  holdStart = false;

  install(): void {
    window.__LEXORA__ = {
      invoke: async <T>(command: string) => {
        this.calls.push(command);
        if (command === ('start_system_audio_capture' satisfies CaptureCommand)) {
          if (this.holdStart) await new Promise<void>((r) => this.held.push(r));
          if (this.startError !== null) throw this.startError;
        }
        return null as T;
      },
      listen: async <T>(event: string, handler: (payload: T) => void) => {
        const set = this.listeners.get(event) ?? new Set();
        this.listeners.set(event, set);
        const h = handler as (p: unknown) => void;
        set.add(h);
        return () => set.delete(h);
      },
    };
  }

  uninstall(): void {
    delete window.__LEXORA__;
  }

  releaseStart(): void {
    for (const r of this.held.splice(0)) r();
  }

  emit(event: string, payload: unknown): void {
    for (const h of [...(this.listeners.get(event) ?? [])]) h(payload);
  }

  /** One 20 ms chunk of the given samples as the host sends it. */
  pcm(samples: ArrayLike<number>): void {
    const bytes = new Uint8Array(new Int16Array(Array.from(samples)).buffer);
    let bin = '';
    for (const b of bytes) bin += String.fromCharCode(b);
    this.emit('system-audio-pcm', btoa(bin));
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }
}
