// Test helper: lets fake timers run while real sockets carry data.
import { vi } from 'vitest';
import { realSetTimeout } from '../../../../e2e/fixtures/modelServer.mjs';

function realPause(ms: number): Promise<void> {
  return new Promise((resolve) => realSetTimeout(resolve, ms));
}

/**
 * Advances the fake clock in steps, pausing for real between steps so that network I/O and
 * the scripted server keep up, until `work` settles. Returns its result (or rethrows).
 */
export async function runWithClock<T>(work: Promise<T>, stepMs = 100, maxSteps = 20_000): Promise<T> {
  let settled = false;
  const watched = work.finally(() => {
    settled = true;
  });
  watched.catch(() => {});
  for (let i = 0; i < maxSteps && !settled; i++) {
    await realPause(2);
    if (settled) break;
    await vi.advanceTimersByTimeAsync(stepMs);
  }
  return watched;
}
