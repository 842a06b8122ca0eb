// What later parts of the engine plug into the turn: the tool executor, the system prompt,
// skills, memory recall and the answer guards. Each has a plain default until it is installed.
import type { ProviderErrorKind } from '../providers/types';
import type { Spent, SpendLimitKind } from '../spending';
import type { Dispatch } from '../state/actions';
import type { Settings, TraceKind } from '../state/types';
import { unavailableExecutor, type ArtifactTracker, type ToolExecutor } from '../tools/executor';

interface PromptContext {
  settings: Settings;
  /** The skills block (empty when there are no skills). */
  skills: string;
  conversationId?: string;
}

interface Recall {
  /** Numbers of the recalled rounds, shown to the user as "#n". */
  numbers: number[];
  /** The text put before the prompt of every model call in the turn ("" for none). */
  block: string;
}

export interface MemoryHooks {
  recall(turnText: string, conversationId: string | undefined, settings: Settings): Promise<Recall | null>;
  recordUser(turnText: string, conversationId: string | undefined, runId: string): void;
  recordAssistant(answer: string, conversationId: string | undefined, runId: string): void;
}

export interface RunResult {
  runId: string;
  ok: boolean;
  answer: string;
  /** The user stopped the turn before it finished; `ok` is then false. */
  stopped?: boolean;
  /** What kind of failure ended a model call of the turn, when one did. */
  failure?: ProviderErrorKind;
  /** The task stopped at a spending limit (then `stopped` is set too). */
  limit?: { kind: SpendLimitKind; spent: Spent };
}

export interface GuardContext {
  settings: Settings;
  dispatch: Dispatch;
  conversationId?: string;
  signal: AbortSignal;
  /** The turn's tool-call count and artifacts, shared by every run of the turn. */
  artifacts: ArtifactTracker;
  /** When the turn started (ms). */
  startedAt: number;
  trace(kind: TraceKind, label: string): void;
  /** Appends text to the live reply. */
  appendText(text: string): void;
}

/**
 * Runs the user's goal. A correction is an instruction for the model only: it goes into the first
 * prompt of the re-run and never becomes the plan's goal, a task's title or anything shown.
 */
export type GuardedRunner = (goal: string, correction?: string) => Promise<RunResult>;

export interface EngineHooks {
  executor: ToolExecutor;
  composeSystemPrompt(ctx: PromptContext): string;
  loadSkills(settings: Settings): Promise<string>;
  memory: MemoryHooks;
  /** Runs the goal and may re-run it with a hidden correction for the model; joins the answers. */
  guardedRun(run: GuardedRunner, goal: string, ctx: GuardContext): Promise<RunResult>;
}

export const DEFAULT_HOOKS: EngineHooks = {
  executor: unavailableExecutor,
  // Until the full composition exists, the model gets the user's own instructions only.
  composeSystemPrompt: ({ settings }) => settings.systemPrompt ?? '',
  loadSkills: async () => '',
  memory: {
    recall: async () => null,
    recordUser: () => {},
    recordAssistant: () => {},
  },
  guardedRun: (run, goal) => run(goal),
};
