// The turn's permission and question callbacks, and the task loop's handling of "ask_user".
import type { Dispatch } from '../state/actions';
import type { AskAnswer, AskQuestion, AskRequest, PermissionDecision, PermissionRequest, Settings } from '../state/types';
import { autoAllowed } from '../tools/modes';
import type { ToolResult } from '../tools/executor';
import { conversationKey, type PromptRegistry } from '../registry';
import { AUTO_ALLOWED, type AskPermission } from './gate';
import { newPermissionId, type PhoneApprovals } from './phoneApprovals';

const STOPPED_ANSWER: AskAnswer = { question: '（已停止）', choice: '（用户已停止本次任务）' };
const SKIPPED_CHOICE = '（用户跳过）';

/**
 * `settings` is read at each request: the execution mode may change while a turn runs. A phone
 * task's requests (or, when the user asks for it, every turn's) can be answered from the phone too.
 */
export function makePermissionCallback(opts: {
  dispatch: Dispatch;
  settings: () => Settings;
  conversationId?: string;
  prompts: PromptRegistry;
  phone?: PhoneApprovals;
  fromPhone?: boolean;
}): AskPermission {
  const promptRegistry = opts.prompts;
  const key = conversationKey(opts.conversationId);
  return (request) => {
    if (autoAllowed(opts.settings().executionMode, request.risk)) return Promise.resolve(AUTO_ALLOWED);
    return new Promise<PermissionDecision>((deliver) => {
      let answered = false;
      const req: PermissionRequest = {
        id: newPermissionId(),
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
      if (opts.phone && (opts.fromPhone || opts.settings().approvalsOnPhone)) opts.phone.publish(req, opts.dispatch);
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

export class QuestionQueue {
  private current: QueuedAsk | null = null;
  private readonly waiting: QueuedAsk[] = [];
  private lastAskMs = 0;
  private sameMsCount = 0;

  constructor(private readonly now: () => number = Date.now) {}

  /** Number of question sets waiting behind the one on screen. */
  waitingCount(): number {
    return this.waiting.length;
  }

  nextId(): string {
    const ms = this.now();
    if (ms !== this.lastAskMs) {
      this.lastAskMs = ms;
      this.sameMsCount = 0;
      return `ask_${ms}`;
    }
    // Two sets asked in the same millisecond by different conversations still differ.
    return `ask_${ms}_${++this.sameMsCount}`;
  }

  enqueue(entry: QueuedAsk): void {
    if (this.current) this.waiting.push(entry);
    else this.show(entry, entry.dispatch);
  }

  settle(id: string, dispatch: Dispatch): void {
    const at = this.waiting.findIndex((w) => w.ask.id === id);
    if (at >= 0) {
      this.waiting.splice(at, 1);
      return;
    }
    if (this.current?.ask.id !== id) return;
    const next = this.waiting.shift() ?? null;
    this.show(next, next?.dispatch ?? dispatch);
  }

  private show(entry: QueuedAsk | null, dispatch: Dispatch): void {
    this.current = entry;
    dispatch({ type: 'ask_user', ask: entry ? entry.ask : null });
  }
}

export function makeQuestionCallback(opts: { dispatch: Dispatch; conversationId?: string; prompts: PromptRegistry; questions: QuestionQueue }) {
  const key = conversationKey(opts.conversationId);
  const { prompts, questions: queue } = opts;
  return (questions: AskQuestion[]): Promise<AskAnswer[]> =>
    new Promise<AskAnswer[]>((deliver) => {
      let answered = false;
      const id = queue.nextId();
      const ask: AskRequest = {
        id,
        questions: normalizeQuestions(questions),
        resolve: (answers) => {
          if (answered) return;
          answered = true;
          prompts.setQuestion(key, undefined);
          queue.settle(id, opts.dispatch);
          deliver(Array.isArray(answers) ? answers : []);
        },
      };
      prompts.setQuestion(key, () => ask.resolve([STOPPED_ANSWER]));
      queue.enqueue({ ask, dispatch: opts.dispatch });
    });
}

function formatAnswers(answers: AskAnswer[]): string {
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
