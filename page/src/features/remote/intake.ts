// Phone tasks, from the LAN relay and the vendor relay alike, become turns in a conversation of
// their own ("手机任务 · 时间"), never in whatever chat is open on the desktop. The same goal twice within ten minutes runs once. A task never disturbs
// a running turn: it waits, in arrival order, until that conversation's turn has ended.
import { dbg, getInvoke } from '../../host/hostBridge';
import { listenHost } from '../../host/shell';
import {
  openOwnConversation,
  selectHistory,
  toast,
  vendorBaseUrl,
  type AppState,
  type Engine,
  type Dispatch,
  type SendOptions,
} from '../../engine';
import { answerFromPhone, lanChannel, sessionChannel } from './approvals';
import { relay, setRelayBase } from './relay';
import type { PhoneEvent } from './relayClient';

const DUPLICATE_WINDOW_MS = 600_000;
/** Phone tasks that may wait for one conversation; one more is refused. */
export const MAX_WAITING_TASKS = 20;
/** How often to look again while a turn has its message in but is not yet registered. */
const START_POLL_MS = 20;
const PHONE_TASK_LABEL = '手机任务';

export interface IntakeStore {
  getState(): AppState;
  dispatch: Dispatch;
}

export type Observer = (event: PhoneEvent) => void;
export type SendTurn = (text: string, opts: SendOptions) => Promise<void>;

function normaliseTask(text: string): string {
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
  /** Per conversation: tasks accepted and not yet started, and the end of the last one accepted. */
  private waiting = new Map<string, number>();
  private tails = new Map<string, Promise<void>>();

  constructor(
    private store: IntakeStore,
    private engine: Engine,
    private runTurn: SendTurn = (text, opts) => engine.send(text, opts),
    private filter = new DuplicateFilter(),
    private now: () => number = Date.now,
  ) {}

  /**
   * Runs `text` in a new conversation titled by `ownLabel`, or without one in the conversation
   * active now.
   */
  async submit(text: string, observer?: Observer, ownLabel?: string): Promise<void> {
    const observe = (event: PhoneEvent) => {
      try {
        observer?.(event);
      } catch {
        // The phone's channel failing must not stop the task.
      }
    };
    const active = ownLabel ? undefined : (this.store.getState().activeConversationId ?? undefined);
    const waiting = active ? (this.waiting.get(active) ?? 0) : 0;
    if (waiting >= MAX_WAITING_TASKS) {
      dbg(`remote: task refused, ${waiting} already waiting for ${active}`);
      observe({ type: 'done', ok: false, text: `该会话已有 ${waiting} 个远程任务在排队，请稍后再发` });
      return;
    }
    const elapsed = this.filter.admit(text, this.now());
    if (elapsed !== null) {
      dbg(`remote: duplicate task skipped (${Math.round(elapsed / 1000)}s since last)`);
      observe({ type: 'trace', label: '检测到 10 分钟内的相同远程任务，已跳过重复执行' });
      observe({ type: 'done', ok: true, text: '重复任务已跳过' });
      toast('已跳过重复的远程任务（10 分钟内相同）');
      return;
    }
    const target = ownLabel ? openOwnConversation(this.store.dispatch, ownLabel, this.now()) : active;
    if (!target) {
      await this.start(text, undefined, observer && observe);
      return;
    }
    if (waiting > 0 || this.busy(target)) observe({ type: 'trace', label: '该会话正在运行任务，远程任务已排队，完成后自动执行' });
    this.waiting.set(target, waiting + 1);
    const run = (this.tails.get(target) ?? Promise.resolve()).then(async () => {
      await this.idle(target);
      const left = (this.waiting.get(target) ?? 1) - 1;
      if (left > 0) this.waiting.set(target, left);
      else this.waiting.delete(target);
      if (!this.store.getState().conversations.some((c) => c.id === target)) {
        observe({ type: 'done', ok: false, text: '目标会话已删除，远程任务未执行' });
        return;
      }
      await this.start(text, target, observer && observe);
    });
    const tail = run.catch(() => {});
    this.tails.set(target, tail);
    await tail;
    if (this.tails.get(target) === tail) this.tails.delete(target);
  }

  /** A turn runs in the conversation, or is starting (its message is in, its turn not yet registered). */
  private busy(cid: string): boolean {
    return this.engine.isRunning(cid) || !!this.store.getState().runningConvs[cid];
  }

  private async idle(cid: string): Promise<void> {
    while (this.busy(cid)) {
      if (this.engine.isRunning(cid)) await this.engine.whenIdle(cid);
      else await new Promise((resolve) => setTimeout(resolve, START_POLL_MS));
    }
  }

  /** Starts the turn in `cid` (or, with none, wherever the message goes), as the composer would. */
  private async start(text: string, cid: string | undefined, observe?: Observer): Promise<void> {
    const before = this.store.getState();
    const conv = before.conversations.find((c) => c.id === (cid ?? before.activeConversationId));
    const history = conv ? selectHistory(conv.messages) : [];
    this.store.dispatch({ type: 'send_message', text, cid });
    const after = this.store.getState();
    await this.runTurn(text, {
      dispatch: this.store.dispatch,
      currentSettings: () => this.store.getState().settings,
      history,
      conversationId: cid ?? after.activeConversationId ?? undefined,
      onEvent: observe,
      fromPhone: true,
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
export function startRemoteIntake(store: IntakeStore, engine: Engine, intake = new RemoteIntake(store, engine)): () => void {
  const approvals = engine.phoneApprovals;
  setRelayBase(() => vendorBaseUrl(store.getState().settings));
  const offSession = approvals.addChannel(sessionChannel((event) => relay.sendToPhone(event)));
  void relay.ensureStarted({
    onTask: (text) => void intake.submit(text, (event) => relay.sendToPhone(event), PHONE_TASK_LABEL),
    onStatus: (status, detail) => dbg(`remote: status=${status}${detail ? ` ${detail}` : ''}`),
    onDecision: (message) => void answerFromPhone(approvals, message),
  });
  const offTasks = listenHost('remote-task', (payload) => {
    const title = lanTaskTitle(payload);
    if (title) void intake.submit(title, undefined, PHONE_TASK_LABEL);
  });
  const offDecisions = listenHost('remote-approval', (payload) => void answerFromPhone(approvals, payload));
  let offLan = () => {};
  let ended = false;
  void getInvoke().then((invoke) => {
    if (!invoke || ended) return;
    offLan = approvals.addChannel(lanChannel(invoke, dbg));
    invoke('remote_tasks_ready').catch(() => {});
  });
  return () => {
    ended = true;
    offSession();
    offLan();
    offTasks();
    offDecisions();
  };
}
