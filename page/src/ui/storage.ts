// Local-storage keys of the Page and guarded access to them: a storage failure (quota, a
// disabled store) never reaches a caller, which falls back to its default instead.

export const STATE_KEY = 'quvera.state.v1';
export const INSPECTOR_WIDTH_KEY = 'quve.inspector.width';
/** Set while the inspector is folded by a narrow window (so that a wide one brings it back, even after a restart). */
export const INSPECTOR_FOLDED_KEY = 'quve.inspector.folded';
export const RELEASE_NOTICE_KEY = 'quvera_release_notice_0_1_14';
/** The version that last ran on this profile: release notes are news only after an update. */
export const LAST_VERSION_KEY = 'quve.lastVersion';
export const MODEL_SEEN_PREFIX = 'quve.model.seen.';
export const RELEASE_CHANNEL_KEY = 'quve.releaseChannel';
/** The keyless servers on this computer the user has set up (the first-run gate lets them pass). */
export const LOCAL_SERVERS_KEY = 'quve.localServers';

export function readKey(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Returns whether the value was stored. */
export function writeKey(key: string, value: string): boolean {
  try {
    localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeKey(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    // Nothing to take back where nothing could be stored.
  }
}
