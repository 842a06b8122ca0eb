// The permission gate: answers from what the user decided before, or asks.
import type { CallTarget, KeyValueStorage, PermissionDecision } from '../state/types';

export type { KeyValueStorage };
import type { Scope } from '../tools/catalog';

export interface GateRequest {
  tool: string;
  scopes: Scope[];
  risk: string;
  /** The call's full arguments. */
  detail: string;
  target?: CallTarget;
}

/**
 * The execution mode let the call through without asking. It covers this one call and is never
 * remembered: only the user's own answer may decide later calls.
 */
export const AUTO_ALLOWED = 'auto_allowed';

export type AskPermission = (request: GateRequest) => Promise<PermissionDecision | typeof AUTO_ALLOWED>;

/** "始终允许" survives restarts: stored per workspace and tool, never any secret. */
export const ALWAYS_ALLOW_STORAGE_KEY = 'quvera.permissions.always';
/** "始终拒绝" survives restarts the same way. */
const ALWAYS_DENY_STORAGE_KEY = 'quvera.permissions.deny';

export function gateKey(workspace: string | undefined | null, tool: string): string {
  return `${workspace || '*'}:${tool}`;
}

/**
 * One decision the gate will apply without asking: "always_allow" and "always_deny" persist,
 * "session_allow" ("本次允许") holds until the Page reloads.
 */
export type RememberedKind = 'always_allow' | 'always_deny' | 'session_allow';

export interface RememberedDecision {
  key: string;
  kind: RememberedKind;
}

function memoryStorage(): KeyValueStorage {
  const data = new Map<string, string>();
  return { getItem: (key) => data.get(key) ?? null, setItem: (key, value) => void data.set(key, value) };
}

export class PermissionGate {
  private readonly session = new Set<string>();
  private readonly listeners = new Set<() => void>();

  private readonly storage: KeyValueStorage;

  /** Without storage the remembered decisions still hold, for the life of the Page. */
  constructor(storage: KeyValueStorage | null = null) {
    this.storage = storage ?? memoryStorage();
  }

  private read(storageKey: string): Set<string> {
    try {
      const raw = this.storage.getItem(storageKey);
      const list: unknown = raw ? JSON.parse(raw) : [];
      return new Set(Array.isArray(list) ? list.filter((k): k is string => typeof k === 'string') : []);
    } catch {
      return new Set();
    }
  }

  private write(storageKey: string, keys: Set<string>): void {
    try {
      this.storage.setItem(storageKey, JSON.stringify([...keys]));
    } catch {
      // Storage full or unavailable: the decision is lost at the next reload, never applied wrongly.
    }
  }

  private change(storageKey: string, key: string, add: boolean): void {
    const keys = this.read(storageKey);
    const changed = add ? !keys.has(key) && !!keys.add(key) : keys.delete(key);
    if (changed) this.write(storageKey, keys);
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }

  /** Called whenever a decision is remembered or revoked (the views that list them re-read). */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Every decision the gate applies without asking, persistent ones first. */
  listRemembered(): RememberedDecision[] {
    const out: RememberedDecision[] = [];
    for (const key of this.read(ALWAYS_DENY_STORAGE_KEY)) out.push({ key, kind: 'always_deny' });
    const allowed = this.read(ALWAYS_ALLOW_STORAGE_KEY);
    for (const key of allowed) out.push({ key, kind: 'always_allow' });
    for (const key of this.session) if (!allowed.has(key)) out.push({ key, kind: 'session_allow' });
    return out;
  }

  /** Forgets every decision for the key: the next call asks again. */
  revoke(key: string): void {
    this.change(ALWAYS_ALLOW_STORAGE_KEY, key, false);
    this.change(ALWAYS_DENY_STORAGE_KEY, key, false);
    this.session.delete(key);
    this.notify();
  }

  async authorize(request: GateRequest, workspace: string | undefined, ask: AskPermission): Promise<'allow' | 'deny'> {
    const key = gateKey(workspace, request.tool);
    // Read from storage each time: a revoke in another view takes effect on the very next call.
    if (this.read(ALWAYS_DENY_STORAGE_KEY).has(key)) return 'deny';
    if (this.session.has(key) || this.read(ALWAYS_ALLOW_STORAGE_KEY).has(key)) return 'allow';
    let decision: PermissionDecision | typeof AUTO_ALLOWED | string;
    try {
      decision = await ask(request);
    } catch {
      decision = 'deny';
    }
    if (decision === AUTO_ALLOWED) return 'allow';
    if (decision === 'allow_once') {
      this.session.add(key);
      this.notify();
      return 'allow';
    }
    if (decision === 'always_allow') {
      this.session.add(key);
      this.change(ALWAYS_ALLOW_STORAGE_KEY, key, true);
      this.notify();
      return 'allow';
    }
    if (decision === 'always_deny') {
      this.change(ALWAYS_DENY_STORAGE_KEY, key, true);
      this.notify();
    }
    // A plain refusal covers this call only: the next call asks again.
    return 'deny';
  }
}
