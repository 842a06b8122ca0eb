// One engine: the running turns, their open dialogs, the question queue, the permission gate, the
// agent group, the memory and the installed parts. The app builds one at start; a test builds its own, so nothing it does
// leaks into the next test.
import { AgentGroup } from './agents/group';
import { MemoryStore } from './memory/store';
import { PermissionGate, type KeyValueStorage } from './permissions/gate';
import { PhoneApprovals } from './permissions/phoneApprovals';
import { QuestionQueue } from './permissions/prompts';
import type { Dispatch } from './state/actions';
import { DEFAULT_HOOKS, type EngineHooks } from './turn/hooks';
import { conversationKey, PromptRegistry, TurnRegistry } from './registry';
import { runTurn, type SendOptions } from './turn/send';

/** Where the engine's page-wide notices go (the app's toasts, the plans window). */
export interface EngineEvents {
  emit(name: string, detail?: unknown): void;
}

export interface Clock {
  now(): number;
}

export const CONTROL_BAR_MS = 90_000;

export interface EngineDeps {
  /** Keeps "始终允许", the agent group and the own-key usage tally across restarts; none keeps them for this engine only. */
  storage?: KeyValueStorage | null;
  events?: EngineEvents;
  clock?: Clock;
  hooks?: Partial<EngineHooks>;
}

function windowEvents(): EngineEvents {
  return {
    emit(name, detail) {
      try {
        if (typeof window === 'undefined' || typeof window.dispatchEvent !== 'function') return;
        window.dispatchEvent(new CustomEvent(name, { detail }));
      } catch {
        // A listener's failure is its own.
      }
    },
  };
}

function pageStorage(): KeyValueStorage | null {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
}

export class Engine {
  readonly turns = new TurnRegistry();
  readonly prompts = new PromptRegistry();
  readonly questions: QuestionQueue;
  readonly gate: PermissionGate;
  readonly events: EngineEvents;
  readonly clock: Clock;
  readonly storage: KeyValueStorage | null;
  readonly group: AgentGroup;
  readonly memory: MemoryStore;
  readonly phoneApprovals: PhoneApprovals;
  private installed: EngineHooks;
  private controlTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(deps: EngineDeps = {}) {
    this.events = deps.events ?? windowEvents();
    this.clock = deps.clock ?? { now: () => Date.now() };
    this.questions = new QuestionQueue(() => this.clock.now());
    this.storage = deps.storage ?? null;
    this.gate = new PermissionGate(this.storage);
    this.group = new AgentGroup(this.storage, () => this.clock.now());
    this.memory = new MemoryStore(() => this.clock.now());
    this.phoneApprovals = new PhoneApprovals((text) => this.toast(text));
    this.installed = { ...DEFAULT_HOOKS, ...deps.hooks };
  }

  get hooks(): EngineHooks {
    return this.installed;
  }

  installHooks(partial: Partial<EngineHooks>): void {
    this.installed = { ...this.installed, ...partial };
  }

  /** Shows the "operating the computer" bar; it hides 90 seconds after the latest input action. */
  signalComputerControl(): void {
    this.events.emit('quv-computer-control', { on: true });
    if (this.controlTimer) clearTimeout(this.controlTimer);
    this.controlTimer = setTimeout(() => {
      this.controlTimer = null;
      this.events.emit('quv-computer-control', { on: false });
    }, CONTROL_BAR_MS);
  }

  toast(text: string): void {
    this.events.emit('quv-toast', text);
  }

  /** Runs one turn; resolves when it has really ended. Never rejects. */
  send(text: string, opts: SendOptions): Promise<void> {
    return runTurn(this, text, opts);
  }

  isRunning(conversationId: string | undefined): boolean {
    return this.turns.isRunning(conversationKey(conversationId));
  }

  whenIdle(conversationId: string | undefined): Promise<void> {
    return this.turns.whenIdle(conversationKey(conversationId));
  }

  /**
   * Stops a conversation's turn (or every turn) and answers every open prompt as stopped:
   * a waiting request is denied, a waiting question gets the stopped answer.
   */
  stop(conversationId?: string): void {
    const key = conversationId ? conversationKey(conversationId) : null;
    if (key && this.turns.isRunning(key)) {
      this.turns.abort(key);
      this.prompts.close(key);
    } else {
      this.turns.abortAll();
    }
    this.prompts.closeAll();
  }

  /**
   * What a stop control does: finish the conversation's reply as stopped, take both dialogs down,
   * then stop its turn, or with `everything` every turn ("立即暂停（全局最高级）").
   */
  stopFromControl(dispatch: Dispatch, conversationId?: string, everything = false): void {
    dispatch({ type: 'finish_streaming', ok: false, cid: conversationId });
    dispatch({ type: 'ask_user', ask: null });
    dispatch({ type: 'permission_request', req: null });
    this.stop(conversationId);
    if (everything) this.stop();
  }

  /**
   * Deleting a conversation stops its turn and answers its prompts first: a turn left running
   * would keep writing after its conversation is gone.
   */
  deleteConversation(dispatch: Dispatch, conversationId: string): void {
    this.stopConversation(conversationId);
    dispatch({ type: 'delete_conversation', id: conversationId });
  }

  /** Archiving puts a conversation away, so its turn stops as on delete; bringing it back starts nothing. */
  archiveConversation(dispatch: Dispatch, conversationId: string, archived: boolean): void {
    if (archived) this.stopConversation(conversationId);
    dispatch({ type: 'archive_conversation', id: conversationId, archived });
  }

  /** Stops one conversation's turn and answers its open prompts as stopped; no other conversation is touched. */
  private stopConversation(conversationId: string): void {
    const key = conversationKey(conversationId);
    this.turns.abort(key);
    this.prompts.close(key);
  }
}

export function createEngine(deps: EngineDeps = {}): Engine {
  return new Engine(deps);
}

let current: Engine | null = null;

/** The engine the app runs; built on first use over the Page's storage and window events. */
export function defaultEngine(): Engine {
  current ??= createEngine({ storage: pageStorage() });
  return current;
}

/** Makes `engine` the one the app's module-level calls reach (the app root, a test's set-up). */
export function runEngine(engine: Engine): Engine {
  current = engine;
  return engine;
}

// The app's calls, on the engine it runs.
export const send = (text: string, opts: SendOptions): Promise<void> => defaultEngine().send(text, opts);
export const stop = (conversationId?: string): void => defaultEngine().stop(conversationId);
export const stopFromControl = (dispatch: Dispatch, conversationId?: string, everything = false): void =>
  defaultEngine().stopFromControl(dispatch, conversationId, everything);
export const deleteConversation = (dispatch: Dispatch, conversationId: string): void => defaultEngine().deleteConversation(dispatch, conversationId);
export const archiveConversation = (dispatch: Dispatch, conversationId: string, archived: boolean): void =>
  defaultEngine().archiveConversation(dispatch, conversationId, archived);
export const isConversationRunning = (conversationId: string | undefined): boolean => defaultEngine().isRunning(conversationId);
export const whenConversationIdle = (conversationId: string | undefined): Promise<void> => defaultEngine().whenIdle(conversationId);
export const listAlwaysAllowed = (): string[] => defaultEngine().gate.listAlways();
export const revokeAlwaysAllowed = (key: string): void => defaultEngine().gate.revokeAlways(key);
export const phoneApprovals = (): PhoneApprovals => defaultEngine().phoneApprovals;
export const waitingQuestionCount = (): number => defaultEngine().questions.waitingCount();
