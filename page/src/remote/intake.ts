// Phone tasks, from the LAN relay and the vendor relay alike, become turns in the active
// conversation. The same goal twice within ten minutes runs once.
import { dbg, getInvoke } from '../bridge/hostBridge';
import { listenHost } from '../bridge/shell';
import { toast } from '../engine/events';
import type { Dispatch } from '../engine/state/actions';
import type { AppState } from '../engine/state/types';
import { vendorBaseUrl } from '../engine/state/settings';
import { selectHistory } from '../engine/turn/history';
import { send, type SendOptions } from '../engine/turn/send';
import { relay, setRelayBase } from './relay';
import type { PhoneEvent } from './relayClient';

export const DUPLICATE_WINDOW_MS = 600_000;

export interface IntakeStore {
  getState(): AppState;
  dispatch: Dispatch;
}

export type Observer = (event: PhoneEvent) => void;
export type SendTurn = (text: string, opts: SendOptions) => Promise<void>;

export function normaliseTask(text: string): string {
  return text.trim().replace(/\s+/g, ' ');
}

/** Normalised text → when it was last accepted; in memory for the life of the Page. */
export class DuplicateFilter {
  private seen = new Map<string, number>();

  /** The time since the same text was accepted, or null when it may run (and is now recorded). */
  admit(text: string, now: number): number | null {
    const key = normaliseTask(text);
    const last = this.seen.get(key);
    if (last !== undefined && now - last < DUPLICATE_WINDOW_MS) return now - last;
    this.seen.set(key, now);
    if (this.seen.size > 50) {
      for (const [k, t] of this.seen) if (now - t > DUPLICATE_WINDOW_MS) this.seen.delete(k);
    }
    return null;
  }

  size(): number {
    return this.seen.size;
  }
}

export class RemoteIntake {
  constructor(
    private store: IntakeStore,
    private runTurn: SendTurn = send,
    private filter = new DuplicateFilter(),
    private now: () => number = Date.now,
  ) {}

  async submit(text: string, observer?: Observer): Promise<void> {
    const observe = (event: PhoneEvent) => {
      try {
        observer?.(event);
      } catch {
        // The phone's channel failing must not stop the task.
      }
    };
    const elapsed = this.filter.admit(text, this.now());
    if (elapsed !== null) {
      dbg(`remote: duplicate task skipped (${Math.round(elapsed / 1000)}s since last)`);
      observe({ type: 'trace', label: '检测到 10 分钟内的相同远程任务，已跳过重复执行' });
      observe({ type: 'done', ok: true, text: '重复任务已跳过' });
      toast('已跳过重复的远程任务（10 分钟内相同）');
      return;
    }
    const before = this.store.getState();
    const active = before.conversations.find((c) => c.id === before.activeConversationId);
    const history = active ? selectHistory(active.messages) : [];
    this.store.dispatch({ type: 'send_message', text });
    const after = this.store.getState();
    await this.runTurn(text, {
      dispatch: this.store.dispatch,
      currentSettings: () => this.store.getState().settings,
      history,
      conversationId: after.activeConversationId ?? undefined,
      onEvent: observer ? (event) => observe(event) : undefined,
    });
  }
}

/** The LAN relay's event payload is the phone's request body as text. */
export function lanTaskTitle(payload: unknown): string | null {
  try {
    const body = typeof payload === 'string' ? JSON.parse(payload) : payload;
    const title = body && typeof body === 'object' ? (body as { title?: unknown }).title : undefined;
    return typeof title === 'string' && title ? title : null;
  } catch {
    return null;
  }
}

/**
 * Starts taking phone tasks: the vendor relay session with its hooks and, inside the Host,
 * the LAN relay's tasks (asking the Host for those that waited). Returns the teardown.
 */
export function startRemoteIntake(store: IntakeStore, intake = new RemoteIntake(store)): () => void {
  setRelayBase(() => vendorBaseUrl(store.getState().settings));
  void relay.ensureStarted({
    onTask: (text) => void intake.submit(text, (event) => relay.sendToPhone(event)),
    onStatus: (status, detail) => dbg(`remote: status=${status}${detail ? ` ${detail}` : ''}`),
  });
  const off = listenHost('remote-task', (payload) => {
    const title = lanTaskTitle(payload);
    if (title) void intake.submit(title);
  });
  void getInvoke().then((invoke) => invoke?.('remote_tasks_ready').catch(() => {}));
  return off;
}
