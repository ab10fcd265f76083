// Polling for conditions the specs cannot await directly (log lines, driver state, URLs).

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Calls `fn` until it returns a truthy value and returns that value. A throw counts as "not yet"
 * (pages navigate, files appear late); the last one is named when time runs out.
 */
export async function until(what, fn, { timeout = 10_000, interval = 100 } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() >= end) break;
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what}${last ? ` (last error: ${last.message ?? last})` : ''}`);
}
