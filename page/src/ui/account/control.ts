// Control-plane client: who this installation is, the bootstrap snapshot, its last good copy
// for offline starts, and the few reports sent back.
import { getShell } from '../../host/shell';
import { platformFetch } from '../../host/platformFetch';
import { accountToken } from './account';

export const INSTALLATION_KEY = 'quve.installation';
export const CONTROL_BASE_KEY = 'quve.controlBase';
export const LAST_GOOD_KEY = 'quve.control.lastGood';
export const LAST_SYNC_KEY = 'quve.control.lastSync';
export const ANNOUNCE_REV_KEY = 'quve.announce.rev';
export const CHANNEL_KEY = 'quve.releaseChannel';

const VALID_INSTALLATION = /^[\w-]{8,64}$/;

export interface InboxEntry {
  id: string;
  type?: string;
  title?: string;
  body?: string;
  created_at?: string;
  state?: string;
  payload?: string;
}

export interface Snapshot {
  config_revision?: number | string;
  models?: { model_id: string; name?: string; status?: string }[];
  maintenance?: { announcement?: string } | null;
  inbox?: InboxEntry[];
  feature_flags?: { key: string; enabled?: boolean; rollout?: number }[];
  remote_config?: Record<string, unknown>;
  release?: { version?: string; notes?: string; mandatory?: boolean };
  balance?: { total?: number; promotional?: number };
  [more: string]: unknown;
}

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Storage refused: the value lasts for this run only.
  }
}

// ---- identity --------------------------------------------------------------------------------

interface Identity {
  installationId: string;
  version: string;
  platform: string;
  flavor: string;
  channel: string;
}

/** The stored installation id when it is well formed, else a fresh one, stored at once. */
export function installationId(): string {
  const stored = read(INSTALLATION_KEY);
  if (stored && VALID_INSTALLATION.test(stored)) return stored;
  const fresh = 'ins-' + crypto.randomUUID().replace(/-/g, '').slice(0, 24);
  write(INSTALLATION_KEY, fresh);
  return fresh;
}

export function channel(): string {
  return read(CHANNEL_KEY) || 'stable';
}

let identityCache: Promise<Identity> | null = null;

function identity(): Promise<Identity> {
  identityCache ??= (async () => {
    const shell = getShell();
    const version = shell ? await shell.app.version().catch(() => '') : '';
    return { installationId: installationId(), version: version || '0.0.0', platform: 'windows', flavor: 'full', channel: channel() };
  })();
  return identityCache;
}

/** The channel changed: the next request computes the identity again. */
export function dropIdentity(): void {
  identityCache = null;
}

function identityHeaders(id: Identity): Record<string, string> {
  return {
    'X-Quve-Version': id.version,
    'X-Quve-Build': '',
    'X-Quve-Platform': id.platform,
    'X-Quve-Flavor': id.flavor,
    'X-Quve-Installation': id.installationId,
    'X-Quve-Channel': id.channel,
  };
}

export function controlBase(vendorBase: string): string {
  return read(CONTROL_BASE_KEY) || vendorBase;
}

// ---- bootstrap -------------------------------------------------------------------------------

/** No remote value may touch a security setting: drop every "security." key. */
export function stripSecurityKeys(snap: Snapshot): Snapshot {
  const rc = snap.remote_config;
  if (rc && typeof rc === 'object') {
    for (const key of Object.keys(rc)) if (key.startsWith('security.')) delete rc[key];
  }
  return snap;
}

export async function bootstrap(vendorBase: string): Promise<Snapshot | null> {
  try {
    const headers: Record<string, string> = identityHeaders(await identity());
    const token = await accountToken();
    if (token) headers.Authorization = `Bearer ${token}`;
    const res = await platformFetch(`${controlBase(vendorBase)}/api/control/v1/bootstrap`, { headers });
    if (!res.ok) return null;
    const snap = await res.json();
    if (!snap || typeof snap !== 'object' || Array.isArray(snap)) return null;
    stripSecurityKeys(snap as Snapshot);
    write(LAST_GOOD_KEY, JSON.stringify(snap));
    write(LAST_SYNC_KEY, String(Date.now()));
    return snap as Snapshot;
  } catch {
    return null;
  }
}

export function lastGood(): Snapshot | null {
  try {
    const snap = JSON.parse(read(LAST_GOOD_KEY) ?? 'null');
    return snap && typeof snap === 'object' && !Array.isArray(snap) ? snap : null;
  } catch {
    return null;
  }
}

async function post(vendorBase: string, path: string, body: unknown, withToken: boolean): Promise<void> {
  try {
    const headers: Record<string, string> = { ...identityHeaders(await identity()), 'Content-Type': 'application/json' };
    const token = withToken ? await accountToken() : null;
    if (token) headers.Authorization = `Bearer ${token}`;
    await platformFetch(`${controlBase(vendorBase)}${path}`, { method: 'POST', headers, body: JSON.stringify(body) });
  } catch {
    // Reports are best effort.
  }
}

export function sendEvent(vendorBase: string, type: string, payload: Record<string, unknown> = {}): Promise<void> {
  return post(vendorBase, '/api/control/v1/events', { type, payload }, false);
}

export function sendNotificationState(vendorBase: string, id: string, state: string): Promise<void> {
  return post(vendorBase, '/api/control/v1/notifications/state', { notification_id: id, state }, true);
}
