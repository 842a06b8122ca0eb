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

export function gateKey(workspace: string | undefined | null, tool: string): string {
  return `${workspace || '*'}:${tool}`;
}


export class PermissionGate {
  private readonly remembered = new Map<string, 'always_allow' | 'deny'>();
  private readonly session = new Set<string>();

  constructor(private readonly storage: KeyValueStorage | null = null) {}

  private readAlways(): Set<string> {
    try {
      const raw = this.storage?.getItem(ALWAYS_ALLOW_STORAGE_KEY);
      const list: unknown = raw ? JSON.parse(raw) : [];
      return new Set(Array.isArray(list) ? list.filter((k): k is string => typeof k === 'string') : []);
    } catch {
      return new Set();
    }
  }

  private writeAlways(keys: Set<string>): void {
    try {
      this.storage?.setItem(ALWAYS_ALLOW_STORAGE_KEY, JSON.stringify([...keys]));
    } catch {
      // Storage full or unavailable: the decision still holds for this Page.
    }
  }

  /** Persistent "always allow" entries, as "workspace:tool" keys. */
  listAlways(): string[] {
    return [...this.readAlways()];
  }

  /** Revokes a persistent "always allow" (the settings view offers this). */
  revokeAlways(key: string): void {
    const keys = this.readAlways();
    if (keys.delete(key)) this.writeAlways(keys);
    this.forget(key);
  }

  async authorize(request: GateRequest, workspace: string | undefined, ask: AskPermission): Promise<'allow' | 'deny'> {
    const key = gateKey(workspace, request.tool);
    const memory = this.remembered.get(key);
    if (memory === 'always_allow') return 'allow';
    if (memory === 'deny') return 'deny';
    if (this.session.has(key)) return 'allow';
    if (this.readAlways().has(key)) {
      this.remembered.set(key, 'always_allow');
      return 'allow';
    }
    let decision: PermissionDecision | typeof AUTO_ALLOWED | string;
    try {
      decision = await ask(request);
    } catch {
      decision = 'deny';
    }
    if (decision === AUTO_ALLOWED) return 'allow';
    if (decision === 'allow_once') {
      this.session.add(key);
      return 'allow';
    }
    if (decision === 'always_allow') {
      this.remembered.set(key, 'always_allow');
      this.session.add(key);
      const keys = this.readAlways();
      keys.add(key);
      this.writeAlways(keys);
      return 'allow';
    }
    this.remembered.set(key, 'deny');
    return 'deny';
  }

  forget(key: string): void {
    this.remembered.delete(key);
    this.session.delete(key);
  }
}
