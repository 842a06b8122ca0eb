// The turn's permission and question callbacks, and the task loop's handling of "ask_user".
import type { Dispatch } from '../state/actions';
import type { AskAnswer, AskQuestion, AskRequest, PermissionDecision, PermissionRequest, Settings } from '../state/types';
import { autoAllowed } from '../tools/modes';
import type { ToolResult } from '../tools/executor';
import { conversationKey, promptRegistry } from '../turn/registry';
import { AUTO_ALLOWED, type AskPermission } from './gate';

export const STOPPED_ANSWER: AskAnswer = { question: '（已停止）', choice: '（用户已停止本次任务）' };
export const SKIPPED_CHOICE = '（用户跳过）';

/** `settings` is read at each request: the execution mode may change while a turn runs. */
export function makePermissionCallback(opts: { dispatch: Dispatch; settings: () => Settings; conversationId?: string }): AskPermission {
  const key = conversationKey(opts.conversationId);
  return (request) => {
    if (autoAllowed(opts.settings().executionMode, request.risk)) return Promise.resolve(AUTO_ALLOWED);
    return new Promise<PermissionDecision>((deliver) => {
      let answered = false;
      const req: PermissionRequest = {
        id: `perm_${Date.now()}`,
        tool: request.tool,
        risk: request.risk,
        detail: request.detail,
        ...(request.target ? { target: request.target } : {}),
        resolve: (decision) => {
          if (answered) return;
          answered = true;
          promptRegistry.setPermission(key, undefined);
          deliver(decision);
        },
      };
      if (opts.conversationId) req.cid = opts.conversationId;
      promptRegistry.setPermission(key, () => req.resolve('deny'));
      opts.dispatch({ type: 'permission_request', req });
    });
  };
}

function text(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value === undefined || value === null) return '';
  try {
    return typeof value === 'object' ? JSON.stringify(value) : String(value);
  } catch {
    return String(value);
  }
}

/** At most 5 questions of at most 300 characters, each with at most 5 options of 120. */
export function normalizeQuestions(raw: unknown): AskQuestion[] {
  if (!Array.isArray(raw)) return [];
  return raw.slice(0, 5).map((q) => {
    const item: Record<string, unknown> = q && typeof q === 'object' ? (q as Record<string, unknown>) : { question: q };
    const options = Array.isArray(item.options) ? item.options.slice(0, 5).map((o: unknown) => text(o).slice(0, 120)) : [];
    return { question: text(item.question).slice(0, 300), options, allowCustom: item.allowCustom !== false };
  });
}

// One question set is on screen at a time; sets from other conversations wait in arrival order.
interface QueuedAsk {
  ask: AskRequest;
  dispatch: Dispatch;
}
let current: QueuedAsk | null = null;
const waiting: QueuedAsk[] = [];

function show(entry: QueuedAsk | null, dispatch: Dispatch): void {
  current = entry;
  dispatch({ type: 'ask_user', ask: entry ? entry.ask : null });
}

function settleAsk(id: string, dispatch: Dispatch): void {
  const at = waiting.findIndex((w) => w.ask.id === id);
  if (at >= 0) {
    waiting.splice(at, 1);
    return;
  }
  if (current?.ask.id !== id) return;
  const next = waiting.shift() ?? null;
  show(next, next?.dispatch ?? dispatch);
}

/** Number of question sets waiting behind the one on screen. */
export function waitingQuestionCount(): number {
  return waiting.length;
}

let lastAskMs = 0;
let sameMsCount = 0;

function askId(): string {
  const ms = Date.now();
  if (ms !== lastAskMs) {
    lastAskMs = ms;
    sameMsCount = 0;
    return `ask_${ms}`;
  }
  // Two sets asked in the same millisecond by different conversations still differ.
  return `ask_${ms}_${++sameMsCount}`;
}

export function makeQuestionCallback(opts: { dispatch: Dispatch; conversationId?: string }) {
  const key = conversationKey(opts.conversationId);
  return (questions: AskQuestion[]): Promise<AskAnswer[]> =>
    new Promise<AskAnswer[]>((deliver) => {
      let answered = false;
      const id = askId();
      const ask: AskRequest = {
        id,
        questions: normalizeQuestions(questions),
        resolve: (answers) => {
          if (answered) return;
          answered = true;
          promptRegistry.setQuestion(key, undefined);
          settleAsk(id, opts.dispatch);
          deliver(Array.isArray(answers) ? answers : []);
        },
      };
      promptRegistry.setQuestion(key, () => ask.resolve([STOPPED_ANSWER]));
      const entry = { ask, dispatch: opts.dispatch };
      if (current) waiting.push(entry);
      else show(entry, opts.dispatch);
    });
}

export function formatAnswers(answers: AskAnswer[]): string {
  return answers
    .map((a, i) => `${i + 1}. ${text(a?.question).slice(0, 60)} → ${text(a?.choice) || SKIPPED_CHOICE}`)
    .join('\n');
}

export type QuestionCallback = (questions: AskQuestion[]) => Promise<AskAnswer[]>;
type Trace = (kind: 'thought' | 'observation', label: string, detail?: string) => void;

/** The task loop's answer to an "ask_user" call. */
export async function handleAskUser(args: Record<string, unknown>, ask: QuestionCallback | undefined, trace: Trace): Promise<ToolResult> {
  if (!ask) return { ok: false, summary: '当前环境不支持向用户提问' };
  const questions = normalizeQuestions(args?.questions);
  trace('thought', `向你提问（${questions.length} 个问题）`);
  try {
    const lines = formatAnswers(await ask(questions));
    trace('observation', '用户已回答', lines.slice(0, 200));
    return {
      ok: true,
      summary: `用户回答：\n${lines}\n请根据以上回答继续；如仍需澄清可再次提问（建议不超过两轮）。`,
    };
  } catch (e) {
    return { ok: false, summary: `提问失败：${e instanceof Error ? e.message : String(e)}` };
  }
}

/** Test hook: forget the question queue. */
export function resetQuestionQueueForTests(): void {
  current = null;
  waiting.length = 0;
  lastAskMs = 0;
}
