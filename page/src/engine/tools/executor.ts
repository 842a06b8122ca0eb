// The seam between the turn loop and the tools that touch the machine.
import type { ChatImage, WireTool } from '../providers/types';
import type { Dispatch } from '../state/actions';
import type { Artifact, ExecutionMode, Settings } from '../state/types';
import type { AgentGroup } from '../agents/group';
import type { SpendMeter } from '../spending';
import type { ToolArgs } from './catalog';

export interface ToolResult {
  ok: boolean;
  /** The text fed back to the model. */
  summary: string;
  data?: unknown;
  /** A picture for the model's next request (only given to a model that sees). */
  image?: ChatImage;
}

/** Files a turn produced; shown as cards when the turn ends. */
export interface ArtifactTracker {
  calls: number;
  /** Tool calls the user refused in the turn. */
  refusals?: number;
  artifacts: Artifact[];
}

const MAX_TURN_ARTIFACTS = 8;

export function recordArtifact(tracker: ArtifactTracker, path: string, size: number): void {
  const name = path.split(/[\\/]/).pop() ?? path;
  const existing = tracker.artifacts.find((a) => a.path === path);
  if (existing) existing.size = size;
  else if (tracker.artifacts.length < MAX_TURN_ARTIFACTS) tracker.artifacts.push({ path, name, size });
}

/** What the tools count over one turn, kept by the turn. */
export interface TurnCounters {
  /** Backups made by this turn so far; numbers its copies from 1. */
  backups: number;
}

export interface ToolContext {
  settings: Settings;
  /** The workspace key of the turn ("" when none is set). */
  workspace: string;
  conversationId?: string;
  runId: string;
  /** The turn's goal (the turn text); recorded with backups. */
  goal?: string;
  signal: AbortSignal;
  dispatch: Dispatch;
  artifacts: ArtifactTracker;
  trace(kind: 'thought' | 'plan' | 'tool' | 'observation' | 'verification', label: string, detail?: string): void;
  /** Shows the engine's "operating the computer" bar after an input action. */
  signalComputerControl?(): void;
  /** The turn's counters, the same object for every call of the turn. */
  counters: TurnCounters;
  /** The agent group of the engine running the turn: a sub-agent joins it. */
  group: AgentGroup;
  /** The task's spending meter: model calls a tool makes (sub-agents) count towards its limits. */
  spending?: SpendMeter;
  /** Where a proposed schedule waits for the user's yes. */
  schedules?: ScheduleProposals;
}

/** The engine's schedules as a tool sees them: it can only put one forward. */
interface ScheduleProposals {
  propose(
    goal: string,
    rule: object,
    from: { executionMode?: ExecutionMode; modelId?: string; workspacePath?: string },
  ): { id: string } | null;
}

/** A tool of an outside server offered natively as a function of its own, run as `mcp.call`. */
export interface ExternalTool {
  wire: WireTool;
  server: string;
  tool: string;
}

export interface ToolExecutor {
  execute(name: string, args: ToolArgs, ctx: ToolContext): Promise<ToolResult>;
  /** The configured MCP servers' tools with their input schemas, for native tool calls. */
  externalTools?(ctx: ToolContext): Promise<ExternalTool[]>;
  /** Where a relative path argument lands, placed as the tools place it; the permission dialog shows it. */
  resolvePath?(path: string, ctx: ToolContext): Promise<string>;
  /** The folder a shell command with these arguments runs in; the permission dialog shows it. */
  commandFolder?(args: ToolArgs, ctx: ToolContext): Promise<string>;
}

/** Until a real executor is installed, catalogue tools report plainly that they cannot run. */
export const unavailableExecutor: ToolExecutor = {
  async execute(name) {
    return { ok: false, summary: `工具 ${name} 当前不可用（执行器未接入）` };
  },
};
