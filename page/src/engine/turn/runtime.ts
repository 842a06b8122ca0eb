// The runtime of one turn: plan the goal, then per task alternate model calls and tool calls
// until the model answers without a tool call.
import { handleAskUser, type QuestionCallback } from '../permissions/prompts';
import type { AskPermission, PermissionGate } from '../permissions/gate';
import { plan as makePlan, oneTaskPlan, type Complete, type Plan, type PlannedTask } from '../planner/planner';
import { TaskScheduler } from '../planner/scheduler';
import type { TaskStatus } from '../state/taskStatus';
import type { CallTarget, TraceKind } from '../state/types';
import { argString, lookupTool, type ToolArgs, type ToolEntry } from '../tools/catalog';
import type { ToolContext, ToolExecutor, ToolResult } from '../tools/executor';
import { ModelCallError } from '../providers/errors';
import type { ChatImage, ProviderErrorKind } from '../providers/types';
import { CostGuard, MODEL_CALL_KEY } from './costGuard';
import type { RunResult } from './hooks';
import { SpendLimitReached } from '../spending';
import { parseToolCall, TOOL_CALL_EXAMPLE } from './toolCall';
import { resultText, type RecordStep, type RoundReply, type StepResult, type TurnRecord } from './record';

export interface RuntimeDeps {
  runId: string;
  executor: ToolExecutor;
  gate: PermissionGate;
  requestPermission: AskPermission;
  askQuestions?: QuestionCallback;
  complete?: Complete;
  onPlan(plan: Plan): void;
  onTaskState(taskId: string, state: TaskStatus): void;
  trace(kind: TraceKind, label: string, detail?: string): void;
  /** One model round; resolves to the round's reply, throws an Error on failure. */
  callModel(record: TurnRecord, collect: (piece: string) => void, images?: ChatImage[]): Promise<RoundReply>;
  isStopped(): boolean;
  /** Built afresh for each tool call, from the settings as they are then. */
  toolContext(): ToolContext;
}

function json(value: unknown): string {
  try {
    return JSON.stringify(value) ?? 'null';
  } catch {
    return String(value);
  }
}

function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : typeof e === 'string' ? e : String(e);
}

/** The call's full arguments as the permission dialog shows them. */
function argsDetail(args: unknown): string {
  try {
    return JSON.stringify(args, null, 2) ?? 'null';
  } catch {
    return String(args);
  }
}

/** What the call acts on, placed the way the tool will place it. */
async function targetOf(entry: ToolEntry, args: ToolArgs, ctx: ToolContext, executor: ToolExecutor): Promise<CallTarget | undefined> {
  for (const target of entry.targets) {
    const value = argString(args, target.arg);
    if (!value) continue;
    if (target.kind === 'command' && executor.commandFolder) {
      const folder = await executor.commandFolder(args, ctx).catch(() => '');
      return folder ? { kind: target.kind, value, folder } : { kind: target.kind, value };
    }
    if (!target.resolved || !executor.resolvePath) return { kind: target.kind, value };
    try {
      return { kind: target.kind, value: await executor.resolvePath(value, ctx) };
    } catch {
      // No place to put a relative path: the tool will refuse it; show what was asked for.
      return { kind: target.kind, value };
    }
  }
  return undefined;
}

export class Runtime {
  lastUserText = '';
  toolFeedback: { name: string; result: ToolResult }[] = [];
  private pendingImages: ChatImage[] | undefined;
  /** The current task's rounds so far, each with its results. */
  private steps: RecordStep[] = [];
  private roundResults: StepResult[] = [];
  lastAnswer: string | null = null;
  /** The kind of the model failure that ended a task, if one did. */
  failure: ProviderErrorKind | undefined;
  /** Text shown to the user by the current task, across its rounds. */
  taskText = '';
  /** The spending limit that stopped the run, if one did. */
  limit: SpendLimitReached | undefined;

  constructor(private readonly deps: RuntimeDeps) {}

  /** The hidden instruction of a corrective re-run, said once in its first prompt. */
  private correction = '';

  async run(goal: string, correction?: string): Promise<RunResult> {
    const { deps } = this;
    this.lastUserText = goal;
    this.correction = correction ?? '';
    this.toolFeedback = [];
    this.pendingImages = undefined;
    this.lastAnswer = null;
    this.failure = undefined;
    this.limit = undefined;
    deps.trace('thought', '理解目标中');
    // A correction re-runs the same request as one task: planning it again would cost a model call
    // and could name tasks after the hidden instruction.
    const plan = correction ? oneTaskPlan(goal) : await makePlan(goal, deps.complete);
    deps.trace('plan', `计划：${plan.tasks.length} 个任务`);
    deps.onPlan(plan);
    const multi = plan.tasks.length > 1;
    const scheduler: TaskScheduler = new TaskScheduler(
      1,
      (task): Promise<void> => this.taskLoop(task, scheduler, multi),
      (id, state) => {
        deps.onTaskState(id, state);
        deps.trace('plan', `任务 ${id} → ${state}`);
      },
    );
    scheduler.load(plan);
    const stoppedIn = () => scheduler.list().some((t) => t.state === 'cancelled');
    if (!multi) {
      const task = plan.tasks[0];
      const ok = await scheduler.runSolo(task.id, () => this.taskLoop(task, scheduler, false));
      if (stoppedIn()) return { runId: deps.runId, ok: false, stopped: true, answer: this.lastAnswer || '已停止', ...this.limited() };
      return { runId: deps.runId, ok, answer: this.lastAnswer ?? (ok ? '任务完成' : '任务失败'), ...this.failed() };
    }
    await scheduler.run();
    const done = scheduler.list().filter((t) => t.state === 'completed').length;
    const total = plan.tasks.length;
    if (stoppedIn())
      return { runId: deps.runId, ok: false, stopped: true, answer: `计划已停止：${done}/${total} 个任务成功`, ...this.limited() };
    return { runId: deps.runId, ok: done === total, answer: `计划执行完成：${done}/${total} 个任务成功`, ...this.failed() };
  }

  private limited(): Pick<RunResult, 'limit'> {
    return this.limit ? { limit: { kind: this.limit.kind, spent: this.limit.spent } } : {};
  }

  private failed(): { failure?: ProviderErrorKind } {
    return this.failure ? { failure: this.failure } : {};
  }

  /** Records the task as stopped and starts no further task of the plan. */
  private stopTask(task: PlannedTask, scheduler: TaskScheduler): void {
    scheduler.setState(task.id, 'cancelled');
    scheduler.halt();
  }

  /** The prompt of the next round; a task of a larger plan is named in its first round. */
  private prompt(taskTitle: string | null): string {
    const head = taskTitle ? `当前任务：${taskTitle}\n` : '';
    const newest = this.toolFeedback[this.toolFeedback.length - 1];
    if (!newest && this.correction) return `${head}${this.correction}\n\n【用户的原始请求】${this.lastUserText}`;
    if (!newest) return head + this.lastUserText;
    const goal = this.lastUserText ? `【任务目标（始终有效，完成前不得偏离）】${this.lastUserText}\n\n` : '';
    return (
      head +
      goal +
      `最新工具结果——${newest.name}（ok=${newest.result.ok}）：${newest.result.summary}\n` +
      `请继续完成上述目标。完成后直接输出最终回答；如需再调用工具，输出 ${TOOL_CALL_EXAMPLE}`
    );
  }

  /** Records one call's result in the round being worked through. */
  private feed(name: string, result: ToolResult, callId?: string): void {
    this.toolFeedback.push({ name, result });
    // A tool's picture (a screenshot for a model that sees) goes with the next request only.
    if (result.image) this.pendingImages = [...(this.pendingImages ?? []), result.image];
    this.roundResults.push({ ...(callId ? { callId } : {}), text: resultText(name, result) });
  }

  /**
   * What the next round sends of this task: its opening message and every round so far, with the
   * goal in front of the newest result.
   */
  private record(opening: string): TurnRecord {
    const goalNote = `【任务目标（始终有效，完成前不得偏离）】${this.lastUserText}\n请继续完成上述目标。完成后直接输出最终回答。`;
    return { opening, steps: this.steps, prompt: this.steps.length ? this.prompt(null) : opening, goalNote };
  }

  private async taskLoop(task: PlannedTask, scheduler: TaskScheduler, multi: boolean): Promise<void> {
    const { deps } = this;
    const guard = new CostGuard();
    this.taskText = '';
    this.steps = [];
    // The task's first round: a later round sends it again ahead of the record.
    const opening = this.prompt(multi ? task.title : null);
    for (;;) {
      if (scheduler.isCancelRequested(task.id)) return;
      if (deps.isStopped()) return this.stopTask(task, scheduler);
      let answer: RoundReply;
      try {
        const refused = guard.check(MODEL_CALL_KEY);
        if (refused) throw new Error(refused);
        const images = this.pendingImages;
        this.pendingImages = undefined;
        answer = await deps.callModel(
          this.record(opening),
          (piece) => {
            this.taskText += piece;
          },
          images,
        );
      } catch (e) {
        if (deps.isStopped()) return this.stopTask(task, scheduler);
        // A spending limit is a stop the task can be continued from, not a failure.
        if (e instanceof SpendLimitReached) {
          this.limit = e;
          this.lastAnswer = e.message;
          return this.stopTask(task, scheduler);
        }
        this.lastAnswer = `执行失败：${messageOf(e)}`;
        if (e instanceof ModelCallError) this.failure = e.kind;
        scheduler.setState(task.id, 'failed');
        throw e;
      }
      const reply = answer.text;
      const native = answer.calls ?? [];
      const text = native.length ? null : parseToolCall(reply);
      const calls: PendingCall[] = native.length
        ? native.map((c) => ({ id: c.id, name: c.name, args: parseArgs(c.arguments) }))
        : text
          ? [{ name: text.name, args: text.args }]
          : [];
      // A reply cut short by a stop is what was shown, not an answer the task finished with.
      if (deps.isStopped()) {
        this.lastAnswer = reply;
        return this.stopTask(task, scheduler);
      }
      if (calls.length === 0) {
        this.lastAnswer = reply;
        scheduler.setState(task.id, 'completed');
        return;
      }
      const results: StepResult[] = [];
      this.roundResults = results;
      // Several calls of one reply run in order, each through the gate and the guard on its own.
      for (const call of calls) {
        if (await this.runCall(call, reply, guard, task, scheduler)) return;
      }
      this.steps.push({ reply, ...(native.length ? { calls: native } : {}), results });
    }
  }

  /** Runs one call of the round and feeds its result; true when the task ended with it. */
  private async runCall(call: PendingCall, reply: string, guard: CostGuard, task: PlannedTask, scheduler: TaskScheduler): Promise<boolean> {
    const { deps } = this;
    const { name, id } = call;
    if (call.args === null) {
      this.feed(name, { ok: false, summary: '参数不是合法的 JSON 对象，请按工具的参数说明重新调用' }, id);
      return false;
    }
    const args = call.args;
    if (name === 'ask_user') {
      this.feed(name, await handleAskUser(args, deps.askQuestions, (kind, label, detail) => deps.trace(kind, label, detail)), id);
      return false;
    }
    const entry = lookupTool(name);
    if (!entry) {
      deps.trace('observation', `未知工具 ${name}`);
      this.feed(name, { ok: false, summary: `未知工具 ${name}` }, id);
      return false;
    }
    const argsJson = json(args);
    // One context for the question and the call: the call runs where the dialog said it would.
    const ctx = deps.toolContext();
    const target = await targetOf(entry, args, ctx, deps.executor);
    const verdict = await deps.gate.authorize(
      { tool: entry.name, scopes: entry.scopes, risk: entry.risk, detail: argsDetail(args), ...(target ? { target } : {}) },
      ctx.workspace,
      deps.requestPermission,
    );
    if (verdict !== 'allow') {
      // A refusal is the user's answer: the guards must not push the model to act anyway.
      ctx.artifacts.refusals = (ctx.artifacts.refusals ?? 0) + 1;
      deps.trace('observation', `权限被拒绝：${name}`);
      this.feed(name, { ok: false, summary: '用户拒绝了本次工具授权' }, id);
      return false;
    }
    // A stop while the dialog was open must not start the tool.
    if (deps.isStopped()) {
      this.lastAnswer = reply;
      this.stopTask(task, scheduler);
      return true;
    }
    const refused = guard.check(name, args);
    if (refused) {
      deps.trace('verification', `运行中止：${refused}`);
      this.lastAnswer = `执行失败：${refused}`;
      scheduler.setState(task.id, 'failed');
      return true;
    }
    deps.trace('tool', name, argsJson.slice(0, 120));
    ctx.artifacts.calls++;
    try {
      const result = await deps.executor.execute(name, args, ctx);
      const safe: ToolResult =
        result && typeof result === 'object'
          ? { ...result, ok: !!result.ok, summary: typeof result.summary === 'string' ? result.summary : json(result.summary) }
          : { ok: false, summary: '工具没有返回结果' };
      deps.trace('observation', `${name} ${safe.ok ? '成功' : '失败'}`, safe.summary.slice(0, 200));
      this.feed(name, safe, id);
    } catch (e) {
      const message = messageOf(e);
      deps.trace('observation', `${name} 失败`, message.slice(0, 200));
      this.feed(
        name,
        { ok: false, summary: `执行失败：${message}。请检查参数（参数名/路径是否正确）后重试，或改用其他工具完成这一步。` },
        id,
      );
    }
    return false;
  }
}

interface PendingCall {
  id?: string;
  name: string;
  /** null when the model's arguments were no JSON object. */
  args: ToolArgs | null;
}

function parseArgs(text: string): ToolArgs | null {
  try {
    const value: unknown = JSON.parse(text.trim() || '{}');
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as ToolArgs) : null;
  } catch {
    return null;
  }
}
