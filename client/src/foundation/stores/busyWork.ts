// Work that quitting the app would end (a recording, running uploads). Each area registers its
// own; the quit question lists what is running and, on confirmation, lets each finish properly.
import { log } from '../log';

export interface BusyWork {
  /** Whether the work runs now. */
  active: () => boolean;
  /** One line of the quit question ("A recording is in progress…"). */
  text: () => string;
  /** Ends the work properly (saves what it can); resolves once done. */
  finish: () => Promise<unknown>;
  /** The longest quitting waits for `finish`. */
  finishBoundMs: number;
  /** A recording: the question's buttons speak of stopping and saving it. */
  recording?: boolean;
}

const works = new Map<string, BusyWork>();

/** Registers (or replaces) the work of an area; returns the function that removes it. */
export function registerBusyWork(id: string, work: BusyWork): () => void {
  works.set(id, work);
  return () => {
    if (works.get(id) === work) works.delete(id);
  };
}

export function activeBusyWork(): BusyWork[] {
  return [...works.values()].filter((w) => {
    try {
      return w.active();
    } catch (error) {
      log.warn('Busy work check failed:', error);
      return false;
    }
  });
}

/** Finishes every running work at once, each within its bound; failures are logged, never thrown. */
export async function finishBusyWork(running = activeBusyWork()): Promise<void> {
  await Promise.all(
    running.map((w) => {
      let timer: ReturnType<typeof setTimeout> | undefined;
      const bound = new Promise<void>((resolve) => {
        timer = setTimeout(() => {
          log.warn('Busy work did not finish in time; quitting anyway');
          resolve();
        }, w.finishBoundMs);
      });
      const done = Promise.resolve()
        .then(() => w.finish())
        .catch((error) => log.error('Busy work failed to finish:', error));
      return Promise.race([done, bound]).finally(() => clearTimeout(timer));
    }),
  );
}
