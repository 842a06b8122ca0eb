// One model round of a task: stream with the display, then continue a broken stream or retry a
// failed one, and account for usage.
import { dbg } from '../../host/hostBridge';
import { sleep } from '../events';
import type { EngineEvents } from '../events';
import type { KeyValueStorage } from '../permissions/gate';
import { effortProfile } from '../providers/catalog';
import { isOutOfCredit, ModelCallError } from '../providers/errors';
import {
  isProviderError,
  type ChatImage,
  type ChatMessage,
  type ModelClient,
  type ProviderError,
  type StreamMeta,
  type StreamResult,
} from '../providers/types';
import type { ExternalTool } from '../tools/executor';
import { textToolSection } from '../tools/schemas';
import { asMcpCall, contextBudget, NATIVE_NOTE, nativeTools, toolsTokens } from './request';
import { refusesTools, rememberTextTags, usesNativeTools } from './toolMode';
import { randomBase36 } from '../state/ids';
import { vendorWebHost } from '../state/settings';
import type { Dispatch } from '../state/actions';
import type { Settings } from '../state/types';
import { RoundDisplay } from './display';
import { recapTokens } from './recap';
import { estimateTokens, fitToBudget, type RoundReply, type TurnRecord } from './record';
import { SpendLimitReached, StreamingEstimate, type SpendMeter } from '../spending';
import { stripToolCalls } from './toolCall';
import { addExternalUsage } from './usageTally';

const CONTINUATION_WAITS_MS = [0, 1000, 2000, 3000, 5000];
const RETRY_WAITS_MS = [2000, 5000, 10000];
const MAX_OUTPUT_LEVEL = 2;
const RECOVERABLE_KINDS = new Set(['network', 'timeout', 'rate_limit', 'provider']);
const NUMERALS = ['一', '二', '三', '四', '五', '六', '七', '八', '九', '十'];

export const CONTINUE_INSTRUCTION =
  '（系统内部续写指令，用户不可见）你的上一条回复在传输中被截断，用户已完整看到上述内容。请从中断处无缝继续输出剩余内容：不要重复任何已输出的文字，不要重新开始，不要提及中断/指令/本提示。';
const RECONNECTED_TEXT = '已自动重新连接任务继续，不中断';

export type TurnEvent = { type: 'trace'; label: string } | { type: 'delta'; text: string } | { type: 'done'; ok: boolean; text: string };

/** Everything a turn's model rounds share. */
export interface TurnSession {
  dispatch: Dispatch;
  /** The settings as they are now; read afresh by every round. */
  readonly settings: Settings;
  /** The model the turn's client was built for; the client stays for the whole turn. */
  modelId: string;
  conversationId?: string;
  client: ModelClient;
  signal: AbortSignal;
  runId: string;
  history: ChatMessage[];
  recallBlock: string;
  systemPrompt: string;
  /** All text shown in this turn, across rounds. */
  visibleText: string;
  /** Set while the turn's first round continues an interrupted reply: the text shown before. */
  resumeFrom?: string;
  /** Raised by empty-answer failures: the output limit is the effort default × 2^level. */
  outputLevel: number;
  /** Model rounds started so far in this turn. */
  rounds: number;
  /** The trace has said once that older messages were left out. */
  historyCutShown?: boolean;
  /** The "前情提要" of older messages that no longer fit, ahead of the history. */
  recap?: ChatMessage[];
  /** The MCP servers' tools offered natively, looked up once per turn when first needed. */
  externalTools?: () => Promise<ExternalTool[]>;
  observe(event: TurnEvent): void;
  /** The engine's page-wide notices. */
  events: EngineEvents;
  /** The engine's storage (the tally of models reached with the user's own key). */
  storage: KeyValueStorage | null;
  /** Counts what the task spends; refuses a call once a limit is reached. */
  spending: SpendMeter;
}

function errorOf(e: unknown): ProviderError {
  if (isProviderError(e)) return e;
  return { kind: 'network', message: e instanceof Error ? e.message : String(e), retryable: true };
}

function roundLabel(n: number): string {
  return `已思考${n >= 1 && n <= 10 ? NUMERALS[n - 1] : String(n)}轮`;
}

/** Replaces the live reply's text with the stripped visible text when a tool call shows. */
export function restoreVisible(s: TurnSession, force = false): void {
  const stripped = stripToolCalls(s.visibleText);
  if (!force && stripped === s.visibleText) return;
  s.visibleText = stripped;
  s.dispatch({ type: 'reset_assistant_stream', cid: s.conversationId });
  if (stripped) s.dispatch({ type: 'append_assistant_delta', delta: stripped, cid: s.conversationId });
}

/** The top bar's status of a model comes from its real calls, never from a guess. */
export const MODEL_CALL_EVENT = 'quv-model-call';

function reportCall(s: TurnSession, ok: boolean, reason: string): void {
  const { kind, endpoint, modelId } = s.client.config;
  s.events.emit(MODEL_CALL_EVENT, { kind, endpoint, modelId, ok, reason, at: Date.now() });
}

export async function callModel(
  s: TurnSession,
  record: TurnRecord,
  collect: (piece: string) => void,
  images?: ChatImage[],
): Promise<RoundReply> {
  const cid = s.conversationId;
  const toast = (text: string) => s.events.emit('quv-toast', text);
  s.spending.check();
  const round = ++s.rounds;
  const trace = (kind: 'thought' | 'tool' | 'observation', label: string) => s.dispatch({ type: 'add_trace', item: { kind, label }, cid });
  restoreVisible(s);
  const recall = s.recallBlock ? `${s.recallBlock}\n\n` : '';
  let native = usesNativeTools(s.settings, s.client.config, s.storage);
  const external = native && s.externalTools ? await s.externalTools().catch(() => []) : [];
  const offeredTools = native ? [...nativeTools(), ...external.map((e) => e.wire)] : [];
  const offeredCost = native ? toolsTokens() + estimateTokens(JSON.stringify(external.map((e) => e.wire))) : 0;
  const build = (): ChatMessage[] => {
    const fitted = fitToBudget(
      record,
      s.history,
      estimateTokens(s.systemPrompt) +
        (native ? offeredCost + estimateTokens(NATIVE_NOTE) : estimateTokens(textToolSection())) +
        4 +
        estimateTokens(recall) +
        recapTokens(s.recap ?? []) +
        (images?.length ?? 0) * 1600,
      contextBudget(s.settings, s.modelId, s.outputLevel),
      native,
    );
    if (fitted.droppedHistory > 0 && !s.historyCutShown) {
      s.historyCutShown = true;
      trace('observation', `上下文已满：较早的 ${fitted.droppedHistory} 条消息未随本次请求发送`);
    }
    // The recall goes with the turn's first message; a picture with the newest one only.
    const turnMessages = fitted.turn.map((m) => ({ ...m }));
    turnMessages[0].content = recall + turnMessages[0].content;
    if (images?.length) turnMessages[turnMessages.length - 1].images = images;
    return [...(s.recap ?? []), ...fitted.history, ...turnMessages];
  };
  let messages = build();
  const n = messages.length - 1;
  trace('thought', `调用模型 ${s.client.config.modelId}${n > 0 ? `（含上下文 ${n} 条）` : ''}`);
  // Continuing an interrupted reply is the same request as a broken stream's continuation.
  const prefix = s.resumeFrom ?? '';
  s.resumeFrom = undefined;
  if (prefix) messages.push({ role: 'assistant', content: prefix }, { role: 'user', content: CONTINUE_INSTRUCTION });
  const display = new RoundDisplay({
    dispatch: s.dispatch,
    conversationId: cid,
    signal: s.signal,
    // A round that follows a tool call starts on a new paragraph; without the break its first
    // words would run on from the last sentence of the round before.
    lead: (piece) => (!prefix && s.visibleText && !s.visibleText.endsWith('\n') && !piece.startsWith('\n') ? '\n\n' : ''),
    onVisible: (piece) => {
      s.visibleText += piece;
      collect(piece);
      s.observe({ type: 'delta', text: piece });
    },
  });
  let lastRound = 0;
  let roundTraced = false;
  let billedTokens = 0;
  const onMeta = (meta: StreamMeta) => {
    if (meta.thinkingRound !== undefined && meta.thinkingRound > lastRound) {
      lastRound = meta.thinkingRound;
      const label = roundLabel(lastRound);
      if (!roundTraced) trace('thought', label);
      else
        s.dispatch({
          type: 'update_trace_last',
          match: (t) => t.kind === 'thought' && t.label.startsWith('已思考') && t.label.endsWith('轮'),
          label,
          cid,
        });
      roundTraced = true;
      s.observe({ type: 'trace', label });
    }
    if (meta.tool && meta.tool.state === 'running') trace('tool', meta.tool.label || '工具执行');
    if (meta.balance !== undefined) s.dispatch({ type: 'credits_backend', points: meta.balance });
    if (meta.fee !== undefined) s.spending.addFee(meta.fee);
    if (meta.tokens !== undefined && meta.tokens > 0) billedTokens += meta.tokens;
    if (meta.fee !== undefined || meta.model !== undefined) {
      s.dispatch({
        type: 'usage_add',
        usage: { inputTokens: 0, outputTokens: 0, reasoningTokens: 0, cachedTokens: 0 },
        feeCents: meta.fee ?? 0,
        model: meta.model || s.modelId,
        tokens: meta.tokens ?? 0,
        official: true,
      });
    }
    if (meta.notice) toast(meta.notice);
  };

  const effort = s.settings.reasoningEffort;
  // Every attempt is counted, a failed one too: the service may have billed the prompt even when
  // the answer never arrived.
  const attempt = async (msgs: ChatMessage[], idempotencyKey: string): Promise<StreamResult> => {
    // By text tag the model reads each tool's arguments here; natively they go as schemas.
    const systemPrompt = s.systemPrompt ? `${s.systemPrompt}\n${native ? NATIVE_NOTE : textToolSection()}` : undefined;
    let received = '';
    billedTokens = 0;
    const counted = (result?: StreamResult) =>
      s.spending.addCall({
        ...(result?.usage ? { usage: result.usage } : {}),
        billedTokens,
        sentText: (systemPrompt ?? '') + msgs.map((m) => m.content).join(''),
        receivedText: received,
      });
    // A token limit bounds the answer itself: the service is asked for no more than the task has
    // left, and a stream that goes on past that anyway (a service that ignores the bound) is cut.
    const budget = s.spending.remainingTokens();
    const wanted = s.outputLevel > 0 ? effortProfile(effort).maxTokens * 2 ** s.outputLevel : undefined;
    const maxOutputTokens = budget === null ? wanted : Math.max(1, Math.min(wanted ?? effortProfile(effort).maxTokens, budget));
    const cut = new AbortController();
    const follow = () => cut.abort();
    if (s.signal.aborted) cut.abort();
    else s.signal.addEventListener('abort', follow, { once: true });
    const estimate = new StreamingEstimate();
    let overCap = false;
    const watch = (t: string) => {
      const tokens = Math.max(estimate.add(t), billedTokens);
      if (budget !== null && !overCap && tokens > budget) {
        overCap = true;
        cut.abort();
      }
    };
    const stopAtCap = () => {
      display.flush(true);
      display.dispose();
      return new SpendLimitReached('tokens', s.spending.spent);
    };
    try {
      const result = await s.client.stream(
        {
          systemPrompt,
          messages: msgs,
          effort,
          maxOutputTokens,
          signal: cut.signal,
          idempotencyKey,
          ...(native ? { tools: offeredTools } : {}),
        },
        {
          onDelta: (t) => {
            if (overCap) return;
            received += t;
            display.content(t);
            watch(t);
          },
          onReasoningDelta: (t) => {
            if (overCap) return;
            received += t;
            display.reasoningPiece(t);
            watch(t);
          },
          onMeta,
        },
      );
      counted(result);
      if (overCap && !s.signal.aborted) throw stopAtCap();
      return result;
    } catch (e) {
      if (e instanceof SpendLimitReached) throw e;
      counted();
      if (overCap && !s.signal.aborted) throw stopAtCap();
      throw e;
    } finally {
      s.signal.removeEventListener('abort', follow);
    }
  };
  /** A limit reached between attempts ends the round with what it has shown. */
  const refuseAtLimit = () => {
    if (!s.spending.reached()) return;
    display.flush(true);
    display.dispose();
    s.spending.check();
  };
  const freshKey = () => `${s.runId}:${randomBase36(4)}`;
  const started = Date.now();

  let result: StreamResult | null = null;
  let error: ProviderError | null = null;
  try {
    result = await attempt(messages, freshKey());
  } catch (e) {
    if (e instanceof SpendLimitReached) throw e;
    error = errorOf(e);
  }
  // An endpoint that refuses native tools gets the same round once more by text tag, and the
  // model is remembered as one that takes text tags only.
  if (!result && error && native && refusesTools(error) && !s.signal.aborted) {
    dbg(`turn: native tools refused by ${s.client.config.modelId}: ${error.message}`);
    rememberTextTags(s.storage, s.client.config);
    native = false;
    messages = build();
    trace('thought', '该模型不支持原生工具调用，已改用文本标记方式');
    try {
      result = await attempt(messages, freshKey());
      error = null;
    } catch (e) {
      if (e instanceof SpendLimitReached) throw e;
      error = errorOf(e);
    }
  }

  let continuations = 0;
  let retries = 0;
  while (!result && error) {
    if (error.code === 'length_no_content') s.outputLevel = Math.min(MAX_OUTPUT_LEVEL, s.outputLevel + 1);
    const recoverable = error.retryable && !s.signal.aborted && RECOVERABLE_KINDS.has(error.kind);
    if (!recoverable) break;
    let next: Promise<StreamResult>;
    if (display.raw.length > 0) {
      if (continuations >= CONTINUATION_WAITS_MS.length) break;
      continuations++;
      display.flush(false);
      await sleep(CONTINUATION_WAITS_MS[continuations - 1], s.signal);
      if (s.signal.aborted) break;
      refuseAtLimit();
      trace('thought', `输出中断，正在从断点自动续写（第 ${continuations}/${CONTINUATION_WAITS_MS.length} 次）…`);
      next = attempt(
        [
          ...messages.slice(0, prefix ? -2 : undefined),
          { role: 'assistant', content: prefix + display.raw },
          { role: 'user', content: CONTINUE_INSTRUCTION },
        ],
        // Each round continues a different reply, so its keys must not repeat another round's.
        `${s.runId}:round${round}:resume${continuations}`,
      );
    } else {
      if (retries >= RETRY_WAITS_MS.length) break;
      retries++;
      display.flush(false);
      // Clears this round's partial reasoning; the text of earlier rounds stays on screen.
      restoreVisible(s, true);
      // The service's own Retry-After, when it named one, in place of the default wait.
      const wait = error.retryAfterMs ?? RETRY_WAITS_MS[retries - 1];
      trace(
        'thought',
        `连接中断（${error.message.slice(0, 50)}），${wait / 1000} 秒后自动重试（第 ${retries}/${RETRY_WAITS_MS.length} 次）…`,
      );
      await sleep(wait, s.signal);
      if (s.signal.aborted) break;
      refuseAtLimit();
      next = attempt(messages, freshKey());
    }
    try {
      result = await next;
      error = null;
      if (continuations > 0 && !result.aborted) {
        display.flush(false);
        trace('thought', RECONNECTED_TEXT);
        toast(RECONNECTED_TEXT);
      }
    } catch (e) {
      if (e instanceof SpendLimitReached) throw e;
      error = errorOf(e);
    }
  }

  if (!result) {
    display.flush(true);
    display.dispose();
    if (s.signal.aborted) return { text: prefix + display.raw };
    const failure = error ?? { kind: 'network', message: '未知错误', retryable: false };
    dbg(`turn: model call failed ${failure.kind} ${failure.message}`);
    reportCall(s, false, failure.message || failure.kind);
    if (isOutOfCredit(failure)) {
      toast('积分余额不足，请充值');
      s.events.emit('quv-open-plans');
      throw new ModelCallError(failure, `额度不足：${failure.message || `算力余额已用完，请前往${vendorWebHost(s.settings)}充值后继续`}`);
    }
    throw new ModelCallError(failure);
  }

  display.flush(true);
  display.dispose();
  if (result.aborted) return { text: prefix + display.raw };
  reportCall(s, true, '');
  if (result.usage) {
    const u = result.usage;
    s.dispatch({ type: 'usage_add', usage: u, model: s.modelId, tokens: u.inputTokens + u.outputTokens });
    if (s.client.config.kind !== 'quvera') addExternalUsage(s.storage, s.client.config.modelId, u.inputTokens, u.outputTokens);
  }
  const seconds = ((Date.now() - started) / 1000).toFixed(1);
  trace('observation', `模型响应完成 · 用时 ${seconds}s · 输出 ${display.raw.length} 字`);
  const calls = result.toolCalls?.map((c) => asMcpCall(c, external));
  return { text: prefix + display.raw, ...(calls?.length ? { calls } : {}) };
}
