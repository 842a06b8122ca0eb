// Turning a goal into a plan: one task for simple goals, a model-made task graph for large ones.
import type { TaskStatus } from '../state/taskStatus';

export interface PlannedTask {
  id: string;
  title: string;
  state: TaskStatus;
  dependsOn: string[];
}

export interface Plan {
  goal: string;
  successCriteria: string[];
  constraints: string[];
  budget: { maxToolCalls: number };
  tasks: PlannedTask[];
}

const MAX_PLAN_TASKS = 8;
const PLAN_BUDGET = 120;

/** A one-shot model completion: resolves to the answer text, throws on failure. */
export type Complete = (prompt: string) => Promise<string>;

const LARGE_WORDS = [
  '多个文件',
  '多个页面',
  '多页面',
  '多文件',
  '多章节',
  '批量',
  '逐个',
  '每一个',
  '所有文件',
  '所有页面',
  '所有章节',
  '一系列',
];
const COUNTED = /\d\s*[个张份页篇章条]/;

export function isLargeGoal(goal: string): boolean {
  return goal.length > 80 || COUNTED.test(goal) || LARGE_WORDS.some((w) => goal.includes(w));
}

/** The plan of a goal that is one task, whatever its size (a corrective re-run of the same task). */
export function oneTaskPlan(goal: string): Plan {
  return {
    goal,
    successCriteria: ['用户目标得到直接处理'],
    constraints: [],
    budget: { maxToolCalls: PLAN_BUDGET },
    tasks: [{ id: 't1', title: goal.slice(0, 60), state: 'queued', dependsOn: [] }],
  };
}

export function plannerPrompt(goal: string): string {
  return [
    '你是任务规划器。把用户目标拆解为可执行任务图，只输出 JSON，不要多余文本。',
    '结构：{"goal":string,"successCriteria":string[],"constraints":string[],"tasks":[{"id":"t1","title":string,"dependsOn":["t0"...]}]}',
    '大型交付物（多文件/多页面/多章节/多模块）必须按交付物逐项拆分：每个文件/页面/章节一个独立任务、逐个完成，禁止把全部内容塞进一个任务一次生成。',
    '写长文内容的任务，标题注明文件路径与「分片追加」（如「编写 index.html（分片追加）」），执行时会用 filesystem.append 续写。',
    '任务不超过 8 个；交付物多于 8 个时按批次合并（如「编写第 1-4 页」），同一任务内仍逐个分片完成。',
    '只有可并行才写 dependsOn 为空；有先后依赖必须声明。',
    `用户目标：${goal}`,
  ].join('\n');
}

function strings(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v) => v !== null && v !== undefined).map(String) : [];
}

function nonEmpty(value: unknown): string | null {
  if (typeof value === 'string' && value) return value;
  if (typeof value === 'number') return String(value);
  return null;
}

/** Reads the planner's answer; null when it holds no usable plan. */
function parsePlanAnswer(answer: string, goal: string): Plan | null {
  const start = answer.indexOf('{');
  const end = answer.lastIndexOf('}');
  if (start < 0 || end <= start) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(answer.slice(start, end + 1));
  } catch {
    return null;
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return null;
  const json = parsed as Record<string, unknown>;
  const list = Array.isArray(json.tasks) ? json.tasks.slice(0, MAX_PLAN_TASKS) : [];
  const tasks: PlannedTask[] = list.map((raw, i) => {
    const t = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
    return {
      id: nonEmpty(t.id) ?? `t${i + 1}`,
      title: nonEmpty(t.title) ?? `任务 ${i + 1}`,
      state: 'queued',
      dependsOn: strings(t.dependsOn),
    };
  });
  if (tasks.length === 0) return null;
  return {
    goal: nonEmpty(json.goal) ?? goal,
    successCriteria: strings(json.successCriteria),
    constraints: strings(json.constraints),
    budget: { maxToolCalls: PLAN_BUDGET },
    tasks,
  };
}

/** Never fails: every failure of the model path falls back to the one-task plan. */
export async function plan(goal: string, complete?: Complete): Promise<Plan> {
  if (!complete || !isLargeGoal(goal)) return oneTaskPlan(goal);
  try {
    return parsePlanAnswer(await complete(plannerPrompt(goal)), goal) ?? oneTaskPlan(goal);
  } catch {
    return oneTaskPlan(goal);
  }
}
