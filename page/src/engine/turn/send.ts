// A turn: from the user's message to the conversation's final answer.
import { dbg, runEvents } from '../../host/hostBridge';
import { makePermissionCallback, makeQuestionCallback } from '../permissions/prompts';
import { buildProvider, completeText, ensureProviderSetup } from '../providers/build';
import { isAbortException, ModelCallError } from '../providers/errors';
import type { ChatMessage, ProviderErrorKind } from '../providers/types';
import type { Dispatch } from '../state/actions';
import { makeId } from '../state/ids';
import type { Settings, TraceKind } from '../state/types';
import type { ArtifactTracker, ExternalTool, ToolContext, ToolExecutor, TurnCounters } from '../tools/executor';
import type { ScheduleBook } from '../schedules/book';
import type { AgentGroup } from '../agents/group';
import type { Clock, EngineEvents } from '../events';
import type { PermissionGate } from '../permissions/gate';
import type { PhoneApprovals } from '../permissions/phoneApprovals';
import type { QuestionQueue } from '../permissions/prompts';
import type { PromptRegistry, TurnRegistry } from '../registry';
import type { KeyValueStorage } from '../state/types';
import type { EngineHooks } from './hooks';
import type { RunResult } from './hooks';
import { callModel, MODEL_CALL_EVENT, restoreVisible, type TurnEvent, type TurnSession } from './modelCall';
import { conversationKey, MAX_PARALLEL_TURNS } from '../registry';
import { Runtime } from './runtime';
import { keepRecap, leftOut, RECAP_LABEL, recapMessages, recapPrompt, recapRequest } from './recap';
import { estimateTokens } from './record';
import { contextBudget } from './request';
import { limitsOf, limitText, metered, SpendLimitReached, SpendMeter, type Spent, type SpendLimitKind } from '../spending';

export interface SendOptions {
  dispatch: Dispatch;
  /**
   * The settings as they are now (the state store's). The model client is built once from those
   * at the start; every model round and tool call reads them again, so a change made while the
   * turn runs (the execution mode above all) holds from the next step on.
   */
  currentSettings: () => Settings;
  /** Earlier messages (see selectHistory), taken before `send_message` was dispatched. */
  history?: ChatMessage[];
  conversationId?: string;
  onEvent?: (event: TurnEvent) => void;
  /**
   * The text an interrupted reply had shown: the turn continues it (the model gets it as its own
   * beginning) instead of answering afresh. The reply must already be streaming again.
   */
  resumeFrom?: string;
  /** What the task had spent when it stopped at a limit: a continued task counts on from there. */
  spentBefore?: Spent;
  /** Tool calls the task had run before it stopped: the answer guards count them as done. */
  toolCallsBefore?: number;
  /** The task came from a phone: its permission requests are shown there too. */
  fromPhone?: boolean;
  /** In place of the installed executor (a scheduled run's journal wraps it). */
  executor?: ToolExecutor;
}

/** Failures that may pass by themselves: the answer says a later "继续" picks the work up. */
const PASSING_FAILURES: ReadonlySet<ProviderErrorKind> = new Set(['network', 'timeout', 'rate_limit', 'abort']);
const NETWORK_HINT = '（网络中断已自动重试仍失败；已写入的文件与对话都保留，稍后发送"继续"即可从断点接着完成）';

function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : typeof e === 'string' ? e : String(e);
}

/** What a turn uses of the engine that runs it (createEngine.ts builds the one implementation). */
export interface TurnEngine {
  readonly turns: TurnRegistry;
  readonly prompts: PromptRegistry;
  readonly questions: QuestionQueue;
  readonly gate: PermissionGate;
  readonly events: EngineEvents;
  readonly clock: Clock;
  readonly storage: KeyValueStorage | null;
  readonly group: AgentGroup;
  readonly phoneApprovals: PhoneApprovals;
  /** Absent in an engine made for a test that has no schedules. */
  readonly schedules?: ScheduleBook;
  readonly hooks: EngineHooks;
  signalComputerControl(): void;
}

/** Runs one turn of `engine`; resolves when it has ended. Never rejects. */
export async function runTurn(engine: TurnEngine, text: string, opts: SendOptions): Promise<void> {
  const { dispatch, currentSettings } = opts;
  const turnRegistry = engine.turns;
  const now = () => engine.clock.now();
  const seconds = (since: number) => ((now() - since) / 1000).toFixed(1);
  const cid = opts.conversationId;
  const key = conversationKey(cid);
  const observe = (event: TurnEvent) => {
    try {
      opts.onEvent?.(event);
    } catch {
      // An observer's failure never stops the turn.
    }
  };
  const append = (delta: string) => dispatch({ type: 'append_assistant_delta', delta, cid });
  const refuse = (shown: string, error: string) => {
    append(shown);
    dispatch({ type: 'set_error', message: error });
    dispatch({ type: 'finish_streaming', ok: false, cid });
    observe({ type: 'done', ok: false, text: error });
  };

  dbg(`turn: send key=${key} chars=${text.length}`);
  ensureProviderSetup();
  const settings = currentSettings();
  // The skills folder is read while the credential is looked up: each is a Host round trip.
  const skillsRead = (async () => engine.hooks.loadSkills(settings))().catch(() => '');
  const built = await buildProvider(settings);
  if (!built.ok) {
    const p = settings.provider;
    engine.events.emit(MODEL_CALL_EVENT, {
      kind: p?.kind ?? 'quvera',
      endpoint: p?.endpoint ?? '',
      modelId: p?.modelId || settings.modelId,
      ok: false,
      reason: built.error,
      at: Date.now(),
    });
    append(`⚠️ ${built.error}`);
    dispatch({ type: 'set_error', message: built.error });
    dispatch({ type: 'set_settings', open: true });
    dispatch({ type: 'finish_streaming', ok: false, cid });
    observe({ type: 'done', ok: false, text: built.error });
    return;
  }
  if (turnRegistry.isRunning(key)) {
    refuse(
      `⚠️ 该会话已有任务在运行（最多 ${MAX_PARALLEL_TURNS} 个会话并行）。可停止当前任务后再发送，或在其它会话中发起。`,
      '该会话正在运行任务，请稍候或停止后重试',
    );
    return;
  }
  if (turnRegistry.count() >= MAX_PARALLEL_TURNS) {
    refuse(
      `⚠️ 已有 ${turnRegistry.count()} 个任务并行（上限 ${MAX_PARALLEL_TURNS}），请等任一任务完成后再发。`,
      `并行任务已达上限 ${MAX_PARALLEL_TURNS}`,
    );
    return;
  }

  const controller = new AbortController();
  turnRegistry.register(key, controller);
  // The random part keeps turns started in the same millisecond apart: the id names the task
  // card and the run-event file.
  const runId = makeId('r_');
  const artifacts: ArtifactTracker = { calls: Math.max(0, opts.toolCallsBefore ?? 0), artifacts: [] };
  const hooks = engine.hooks;
  const started = now();
  const addTrace = (kind: TraceKind, label: string, detail?: string) =>
    dispatch({ type: 'add_trace', item: detail === undefined ? { kind, label } : { kind, label, detail }, cid });
  let session: TurnSession | null = null;
  const spending = new SpendMeter({
    // Read for every call: a limit raised or lifted while the task runs holds from the next call.
    limits: () => limitsOf(currentSettings()),
    // Only the vendor bills a fee; a model reached with the user's own key has no price.
    priced: built.client.config.kind === 'quvera',
    ...(opts.spentBefore ? { start: opts.spentBefore } : {}),
    onChange: (spent) => dispatch({ type: 'task_spending', spending: { ...spent, priced: spending.priced }, cid }),
  });
  dispatch({ type: 'task_spending', spending: { ...spending.spent, priced: spending.priced }, cid });

  try {
    let recall = null;
    try {
      recall = await hooks.memory.recall(text, cid, currentSettings());
    } catch (e) {
      dbg(`turn: recall failed ${messageOf(e)}`);
    }
    if (recall && recall.numbers.length > 0) addTrace('thought', `正在回忆：${recall.numbers.map((n) => `#${n}`).join('、')}`);
    try {
      hooks.memory.recordUser(text, cid, runId);
    } catch {
      // Memory is best effort.
    }
    const skills = await skillsRead;

    const turn: TurnSession = {
      dispatch,
      get settings() {
        return currentSettings();
      },
      modelId: built.client.config.modelId,
      conversationId: cid,
      client: built.client,
      signal: controller.signal,
      runId,
      history: opts.history ?? [],
      recallBlock: recall?.block ?? '',
      // Rebuilt for every model call: the settings and the agent group's board may change during the turn.
      get systemPrompt() {
        return hooks.composeSystemPrompt({ settings: currentSettings(), skills, conversationId: cid });
      },
      visibleText: opts.resumeFrom ?? '',
      resumeFrom: opts.resumeFrom || undefined,
      outputLevel: 0,
      rounds: 0,
      observe,
      events: engine.events,
      storage: engine.storage,
      spending,
    };
    session = turn;
    // Looked up once, when a round first offers tools natively; the Host keeps the sessions.
    let external: Promise<ExternalTool[]> | null = null;
    turn.externalTools = () => (external ??= hooks.executor.externalTools?.(toolContext()) ?? Promise.resolve([]));
    const trace = (kind: TraceKind, label: string, detail?: string) => {
      addTrace(kind, label, detail);
      observe({ type: 'trace', label });
    };
    const counters: TurnCounters = { backups: 0 };
    const toolContext = (): ToolContext => {
      const now = currentSettings();
      return {
        settings: now,
        workspace: now.workspacePath ?? '',
        conversationId: cid,
        runId,
        goal: text,
        signal: controller.signal,
        dispatch,
        artifacts,
        trace,
        signalComputerControl: () => engine.signalComputerControl(),
        counters,
        group: engine.group,
        spending,
        schedules: engine.schedules,
      };
    };
    const runtime = new Runtime({
      runId,
      executor: opts.executor ?? hooks.executor,
      gate: engine.gate,
      requestPermission: makePermissionCallback({
        dispatch,
        settings: currentSettings,
        conversationId: cid,
        prompts: engine.prompts,
        phone: engine.phoneApprovals,
        fromPhone: opts.fromPhone,
      }),
      askQuestions: makeQuestionCallback({ dispatch, conversationId: cid, prompts: engine.prompts, questions: engine.questions }),
      complete: async (prompt) => {
        const answer = await metered(spending, prompt, (cap) => completeText(currentSettings(), prompt, controller.signal, cap));
        if (!answer.ok) throw new Error(answer.text);
        return answer.text;
      },
      onPlan: (plan) =>
        dispatch({
          type: 'task_plan_set',
          goal: plan.goal,
          tasks: plan.tasks.map((t) => ({ id: t.id, title: t.title, dependsOn: t.dependsOn })),
          cid,
        }),
      onTaskState: (taskId, state) => dispatch({ type: 'task_plan_state', taskId, state, cid }),
      trace,
      callModel: (record, collect, images) => callModel(turn, record, collect, images),
      isStopped: () => controller.signal.aborted,
      toolContext,
    });

    await summariseLeftOut(turn, text, async (prompt) => {
      const answer = await metered(spending, prompt, (cap) => completeText(currentSettings(), prompt, controller.signal, cap));
      return answer.ok ? answer.text.trim() : '';
    });

    void runEvents.append(runId, { type: 'run.started', at: now(), goal: text }).catch(() => {});
    const result: RunResult = await hooks.guardedRun((goal, correction) => runtime.run(goal, correction), text, {
      get settings() {
        return currentSettings();
      },
      dispatch,
      conversationId: cid,
      signal: controller.signal,
      artifacts,
      startedAt: started,
      trace: (kind, label) => trace(kind, label),
      appendText: (piece) => {
        turn.visibleText += piece;
        append(piece);
      },
    });

    restoreVisible(turn);
    try {
      hooks.memory.recordAssistant(result.answer ?? '', cid, runId);
    } catch {
      // Memory is best effort.
    }
    end(decide(controller.signal, { result }));
  } catch (e) {
    dbg(`turn: failed ${messageOf(e)}`);
    if (session) restoreVisible(session);
    end(decide(controller.signal, { error: e }));
  } finally {
    turnRegistry.unregister(key, controller);
  }

  /** Records and shows how the turn ended. */
  function end(outcome: Outcome): void {
    const { status, answer } = outcome;
    addTrace('verification', `${STATUS_TRACE[status]} · ${status === 'completed' ? '总用时' : '用时'} ${seconds(started)}s`);
    void runEvents
      .append(
        runId,
        status === 'stopped'
          ? { type: 'run.completed', ok: false, stopped: true, at: now() }
          : { type: 'run.completed', ok: status === 'completed', at: now() },
      )
      .catch(() => {});
    if (artifacts.artifacts.length > 0) dispatch({ type: 'message_artifacts', artifacts: artifacts.artifacts.map((a) => ({ ...a })), cid });
    // Stopped at a limit: the reply says so and can be continued once the limit is raised.
    if (outcome.limit) {
      const { kind, spent } = outcome.limit;
      dispatch({
        type: 'message_spend_stop',
        stop: { kind, tokens: spent.tokens, feeCents: spent.feeCents, estimated: spent.estimated, toolCalls: artifacts.calls },
        notice: answer,
        cid,
      });
      dbg(`turn: stopped at the ${kind} limit tokens=${spent.tokens} fee=${spent.feeCents}`);
    }
    // The user stopped it: what was shown stays as it is, with no failure notice.
    if (status === 'failed' && answer) {
      append(`\n\n⚠️ ${answer}${outcome.failure && PASSING_FAILURES.has(outcome.failure) ? `\n${NETWORK_HINT}` : ''}`);
      dispatch({ type: 'set_error', message: answer });
    }
    const ok = status === 'completed';
    observe({ type: 'done', ok, text: answer });
    dispatch({ type: 'finish_streaming', ok, cid });
    // A turn whose every tool call the user refused did nothing: the board must not call it done.
    const refused = ok && (artifacts.refusals ?? 0) > 0 && artifacts.calls === 0;
    const state = refused ? 'cancelled' : TASK_STATE[status];
    dispatch({ type: 'upsert_task', id: runId, title: text.slice(0, 40), state, progress: ok && !refused ? 1 : 0, cid });
  }
}

/**
 * Older messages the model's window cannot hold are summed up by one model call; the turn's
 * requests carry the summary in their place, and the trace shows it folded.
 */
async function summariseLeftOut(turn: TurnSession, goal: string, complete: (prompt: string) => Promise<string>): Promise<void> {
  const fixed = estimateTokens(turn.systemPrompt) + estimateTokens(turn.recallBlock) + 8;
  const dropped = leftOut(turn.history, goal, fixed, contextBudget(turn.settings, turn.modelId, 0));
  if (dropped === 0) return;
  const left = turn.history.slice(0, dropped);
  const asked = recapRequest(turn.storage, turn.conversationId, left);
  const recap =
    asked.reuse ??
    (await complete(asked.prompt ?? recapPrompt(left)).catch((e: unknown) => {
      // A limit reached stops the turn as any call's would; any other failure leaves the cut as it is.
      if (e instanceof SpendLimitReached) throw e;
      return '';
    }));
  if (!recap) return;
  if (!asked.reuse) keepRecap(turn.storage, turn.conversationId, left, recap);
  turn.recap = recapMessages(recap);
  turn.history = turn.history.slice(dropped);
  turn.dispatch({
    type: 'add_trace',
    item: { kind: 'thought', label: `${RECAP_LABEL}（较早的 ${dropped} 条消息）`, detail: recap },
    cid: turn.conversationId,
  });
}

type FinalStatus = 'completed' | 'stopped' | 'failed';

interface Outcome {
  status: FinalStatus;
  answer: string;
  failure?: ProviderErrorKind;
  limit?: { kind: SpendLimitKind; spent: Spent };
}

const STATUS_TRACE: Record<FinalStatus, string> = { completed: '任务完成', stopped: '任务已停止', failed: '任务失败' };
const TASK_STATE = { completed: 'completed', stopped: 'cancelled', failed: 'failed' } as const;

/**
 * The one place a turn's final status is decided. A run that finished its goal is complete; short
 * of that, a stop of the turn wins over whatever failure the stop itself caused.
 */
function decide(signal: AbortSignal, ended: { result: RunResult } | { error: unknown }): Outcome {
  if ('result' in ended) {
    const { result } = ended;
    if (result.ok) return { status: 'completed', answer: result.answer };
    if (signal.aborted) return { status: 'stopped', answer: result.answer };
    if (result.limit) return { status: 'stopped', answer: limitText(result.limit.kind), limit: result.limit };
    if (result.stopped) return { status: 'stopped', answer: result.answer };
    return { status: 'failed', answer: result.answer, ...(result.failure ? { failure: result.failure } : {}) };
  }
  const { error } = ended;
  const answer = messageOf(error);
  if (signal.aborted) return { status: 'stopped', answer };
  if (error instanceof SpendLimitReached) return { status: 'stopped', answer, limit: { kind: error.kind, spent: error.spent } };
  const failure: ProviderErrorKind | undefined =
    error instanceof ModelCallError ? error.kind : isAbortException(error) ? 'abort' : undefined;
  return { status: 'failed', answer, ...(failure ? { failure } : {}) };
}
