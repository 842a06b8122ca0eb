// A scheduled run's journal of side effects, one JSON line each in the run's file in the data
// folder. A run cut short (a crash, a kill) resumes from it: a step it records is not done again,
// and the model is told which steps already ran.
import { lookupTool, type ToolArgs } from '../tools/catalog';
import type { ToolContext, ToolExecutor, ToolResult } from '../tools/executor';

export interface JournalStore {
  append(line: string): Promise<void>;
  load(): Promise<string[]>;
}

export interface JournalStep {
  tool: string;
  /** The tool and its arguments, as one stable text: the same call twice has the same key. */
  key: string;
  /** What the step acted on (a path, a command, an address), for people and the model. */
  target: string;
  summary: string;
  /** SHA-256 of the text a file step wrote. */
  sha256?: string;
}

type Line =
  | { k: 'step'; step: JournalStep }
  | { k: 'begin'; key: string; tool: string; target: string }
  | { k: 'step-failed'; key: string }
  | { k: 'start' | 'end'; [field: string]: unknown };

const MAX_SUMMARY = 300;

function stable(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(stable).join(',')}]`;
  if (value && typeof value === 'object') {
    const o = value as Record<string, unknown>;
    return `{${Object.keys(o)
      .sort()
      .map((k) => `${JSON.stringify(k)}:${stable(o[k])}`)
      .join(',')}}`;
  }
  return JSON.stringify(value) ?? 'null';
}

async function sha256(text: string): Promise<string | undefined> {
  const subtle = globalThis.crypto?.subtle;
  if (!subtle) return undefined;
  const digest = await subtle.digest('SHA-256', new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

function targetOf(args: ToolArgs): string {
  for (const name of ['path', 'command', 'url', 'name', 'id', 'query']) {
    const v = args[name];
    if (typeof v === 'string' && v) return v;
  }
  return '';
}

export class RunJournal {
  private readonly recorded: JournalStep[] = [];
  /** Steps that had begun and have no record of ending: the kill came while they ran. */
  private readonly unsure: { tool: string; target: string }[] = [];
  /** Per key: how many recorded steps with it the resumed run has met again. */
  private readonly met = new Map<string, number>();
  started = false;
  ended = false;

  private constructor(private readonly store: JournalStore) {}

  static async open(store: JournalStore): Promise<RunJournal> {
    const journal = new RunJournal(store);
    const begun: { key: string; tool: string; target: string }[] = [];
    for (const raw of await store.load()) {
      let line: Line;
      try {
        line = JSON.parse(raw) as Line;
      } catch {
        continue; // a line cut short by the kill
      }
      if (line.k === 'step' && line.step && typeof line.step.key === 'string') {
        journal.recorded.push(line.step);
        const at = begun.findIndex((b) => b.key === line.step.key);
        if (at >= 0) begun.splice(at, 1);
      } else if (line.k === 'step-failed' && typeof line.key === 'string') {
        const at = begun.findIndex((b) => b.key === line.key);
        if (at >= 0) begun.splice(at, 1);
      } else if (line.k === 'begin' && typeof line.key === 'string')
        begun.push({ key: line.key, tool: String(line.tool), target: String(line.target ?? '') });
      else if (line.k === 'start') journal.started = true;
      else if (line.k === 'end') journal.ended = true;
    }
    journal.unsure.push(...begun.map(({ tool, target }) => ({ tool, target })));
    return journal;
  }

  /** The steps already done before this start of the run. */
  steps(): readonly JournalStep[] {
    return this.recorded;
  }

  async mark(k: 'start' | 'end', fields: Record<string, unknown>): Promise<void> {
    await this.store.append(JSON.stringify({ k, at: Date.now(), ...fields }));
  }

  /** The note that tells the resumed model what already ran; "" when nothing did. */
  resumeNote(): string {
    if (this.recorded.length === 0 && this.unsure.length === 0) return '';
    const lines = this.recorded.map((s, i) => `${i + 1}. ${s.tool}${s.target ? ` ${s.target}` : ''}：${s.summary}`);
    const done = lines.length ? `以下步骤在中断前已经完成，不要重复执行；再次调用相同步骤只会返回已完成的结果：\n${lines.join('\n')}` : '';
    // A step the kill caught while it ran may or may not have taken effect: only a look can tell.
    const unsure = this.unsure.length
      ? `${done ? '\n' : ''}以下步骤在中断时正在执行，结果未知，请先检查其结果再决定是否重做：\n${this.unsure
          .map((s) => `- ${s.tool}${s.target ? ` ${s.target}` : ''}`)
          .join('\n')}`
      : '';
    return `\n\n（这次定时运行在中断后继续。${done}${unsure}）`;
  }

  /** The executor a resumed run uses: recorded steps answer from the journal, new ones are recorded. */
  wrap(inner: ToolExecutor): ToolExecutor {
    const journal = this;
    return {
      ...inner,
      async execute(name: string, args: ToolArgs, ctx: ToolContext): Promise<ToolResult> {
        const entry = lookupTool(name);
        if (!entry || entry.sideEffectFree) return inner.execute(name, args, ctx);
        const key = `${name} ${stable(args)}`;
        const seen = journal.met.get(key) ?? 0;
        const done = journal.recorded.filter((s) => s.key === key);
        if (seen < done.length) {
          journal.met.set(key, seen + 1);
          ctx.trace('observation', `${name} 已在中断前完成，未重复执行`);
          return { ok: true, summary: `（此步骤在中断前已完成，未重复执行）${done[seen].summary}` };
        }
        await journal.store.append(JSON.stringify({ k: 'begin', at: Date.now(), key, tool: name, target: targetOf(args) }));
        const failed = () => journal.store.append(JSON.stringify({ k: 'step-failed', at: Date.now(), key }));
        let result: ToolResult;
        try {
          result = await inner.execute(name, args, ctx);
        } catch (e) {
          await failed();
          throw e;
        }
        if (!result.ok) await failed();
        if (result.ok) {
          const content = typeof args.content === 'string' ? args.content : null;
          const step: JournalStep = { tool: name, key, target: targetOf(args), summary: result.summary.slice(0, MAX_SUMMARY) };
          const hash = content !== null ? await sha256(content) : undefined;
          if (hash) step.sha256 = hash;
          journal.recorded.push(step);
          journal.met.set(key, seen + 1);
          await journal.store.append(JSON.stringify({ k: 'step', at: Date.now(), step }));
        }
        return result;
      },
    };
  }
}
