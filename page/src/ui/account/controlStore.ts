// The control store the views share: the snapshot in use, its age and whether the last sync worked.
import { useSyncExternalStore } from 'react';
import { bootstrap, lastGood, LAST_SYNC_KEY, type Snapshot } from './control';

export interface ControlState {
  snap: Snapshot | null;
  lastSync: number | null;
  status: 'idle' | 'ok' | 'offline';
}

const SYNC_EVERY_MS = 15 * 60 * 1000;

let current: ControlState = { snap: null, lastSync: null, status: 'idle' };
const listeners = new Set<() => void>();

function publish(next: ControlState): void {
  current = next;
  for (const l of listeners) l();
}

export function controlState(): ControlState {
  return current;
}

function subscribeControl(cb: () => void): () => void {
  listeners.add(cb);
  return () => listeners.delete(cb);
}

export function useControl(): ControlState {
  return useSyncExternalStore(subscribeControl, controlState, controlState);
}

function storedSyncTime(): number | null {
  try {
    const t = Number(localStorage.getItem(LAST_SYNC_KEY));
    return Number.isFinite(t) && t > 0 ? t : null;
  } catch {
    return null;
  }
}

/** One sync; answers whether the control plane answered. */
export async function syncControl(vendorBase: string): Promise<boolean> {
  const fresh = await bootstrap(vendorBase);
  const at = storedSyncTime();
  publish({
    snap: fresh ?? lastGood(),
    lastSync: at === null ? null : Date.now() - at,
    status: fresh ? 'ok' : 'offline',
  });
  return fresh !== null;
}

let started = false;

/** Starts the syncs once: now, every 15 minutes, and whenever the window becomes visible. */
export function startControlSync(base: () => string): void {
  if (started) return;
  started = true;
  void syncControl(base());
  setInterval(() => void syncControl(base()), SYNC_EVERY_MS);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') void syncControl(base());
  });
}

/** Marks an inbox entry as seen in the store at once, before the next sync confirms it. */
export function markSeenLocally(id: string): void {
  const snap = current.snap;
  if (!snap?.inbox) return;
  publish({ ...current, snap: { ...snap, inbox: snap.inbox.map((e) => (e.id === id ? { ...e, state: 'seen' } : e)) } });
}
