// One engine: the running turns, their open dialogs, the question queue, the permission gate, the
// agent group, the memory and the installed parts. The app builds one at start and hands it down (views
// reach it through useEngine, tools through their tool context); a test builds its own, so nothing it
// does leaks into the next test. Nothing looks an engine up.
import { AgentGroup } from './agents/group';
import { MemoryStore } from './memory/store';
import { PermissionGate, type KeyValueStorage } from './permissions/gate';
import { PhoneApprovals } from './permissions/phoneApprovals';
import { QuestionQueue } from './permissions/prompts';
import { ScheduleBook } from './schedules/book';
import type { Clock, EngineEvents } from './events';
import type { Dispatch } from './state/actions';
import { DEFAULT_HOOKS, type EngineHooks } from './turn/hooks';
import { conversationKey, PromptRegistry, TurnRegistry } from './registry';
import { runTurn, type SendOptions, type TurnEngine } from './turn/send';

export type { Clock, EngineEvents };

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

export class Engine implements TurnEngine {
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
  readonly schedules: ScheduleBook;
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
    this.schedules = new ScheduleBook(() => this.clock.now());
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
