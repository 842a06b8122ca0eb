// The answer guards: a run that only promised, or claimed files it never wrote, runs once more
// with a hidden corrective goal.
import { fs } from '../../host/hostBridge';
import type { GuardContext, GuardedRunner, RunResult } from '../turn/hooks';
import { ACTION_WORDS, claimedPaths, CLAIM_WORDS, containsAny, FILE_WORDS, hasPath, PROMISE_WORDS } from './words';

const CALL = '[TOOL:工具名]{"参数":...}';
const WRITE_CALL = '[TOOL:filesystem.write]{"path":"完整路径","content":"完整内容"}';
const STALE_MS = 5000;

export const NO_PATH_CLAIM = '（声称的文件路径）';

export function promiseGoal(promised: boolean): string {
  return (
    '（系统内部提醒，用户不可见）你上一条回复' +
    (promised ? '只有文字承诺' : '声称已完成操作（如"已写入/已创建"）') +
    '，但整个运行过程一次工具都没有真正调用，属于无效' +
    (promised ? '承诺' : '虚构汇报') +
    `。请立即纠正：先用一句话说明尚未执行，然后立刻输出一行 ${CALL} 真正执行用户要的操作并继续完成它；只有确实无法执行时才允许如实说明原因，绝不允许编造执行结果。`
  );
}

export function claimGoal(paths: string[]): string {
  return (
    `（系统内部提醒，用户不可见）你上一条回复声称已写入/已生成文件，但磁盘实证以下路径不存在或本次运行没有任何写盘记录：${paths.join('；')}` +
    `。这属于虚报。请立即纠正：用一行 ${WRITE_CALL} 真正把完整文件写入工作区（HTML/代码文件必须一次性完整写入，单次写不完用 filesystem.append 续写到完整）；只有确实无法完成时才如实说明原因，绝不允许再次虚构。`
  );
}

async function claimHolds(path: string, turnStartedAt: number): Promise<string | null> {
  try {
    const status = await fs.stat(path);
    if (!status.exists) return path;
    if (status.modified_ms > 0 && status.modified_ms < turnStartedAt - STALE_MS) return `${path}（存在但本轮未更新）`;
    return null;
  } catch {
    try {
      await fs.read(path, 8);
      return null;
    } catch {
      return path;
    }
  }
}

/** The claims of an answer that the disk does not bear out. */
export async function suspiciousPaths(answer: string, turnStartedAt: number): Promise<string[]> {
  if (!containsAny(answer, CLAIM_WORDS)) return [];
  const mentionsFiles = containsAny(answer, FILE_WORDS) || hasPath(answer);
  if (!mentionsFiles) return [];
  if (answer.includes('剪贴板') && !(containsAny(answer, ['文件', '文件夹']) || hasPath(answer))) return [];
  const claimed = claimedPaths(answer);
  if (claimed.length === 0) return containsAny(answer, ['已写入', '已保存', '已落盘']) ? [NO_PATH_CLAIM] : [];
  const out: string[] = [];
  for (const path of claimed) {
    const problem = await claimHolds(path, turnStartedAt);
    if (problem) out.push(problem);
  }
  return out;
}

function join(first: RunResult, second: RunResult): string {
  return second.answer ? `${first.answer}\n\n${second.answer}` : first.answer;
}

type Run = GuardedRunner;

async function promiseGuard(run: Run, goal: string, result: RunResult, ctx: GuardContext): Promise<RunResult> {
  if (!result.ok || ctx.artifacts.calls > 0 || !result.answer) return result;
  const promised = containsAny(result.answer, PROMISE_WORDS);
  const asked = containsAny(goal, ACTION_WORDS) || hasPath(goal);
  if (!promised && !asked) return result;
  ctx.trace(
    'thought',
    promised ? '检测到只有文字承诺、没有实际工具调用，正在要求模型立即执行…' : '检测到未调用任何工具的完成性回复，正在要求模型真正执行…',
  );
  ctx.appendText('\n\n');
  try {
    const second = await run(goal, promiseGoal(promised));
    return { ...second, answer: join(result, second) };
  } catch {
    return result;
  }
}

async function claimGuard(run: Run, goal: string, result: RunResult, ctx: GuardContext): Promise<RunResult> {
  if (!result.ok || !result.answer) return result;
  const paths = await suspiciousPaths(result.answer, ctx.startedAt);
  if (paths.length === 0) return result;
  ctx.trace('thought', '检测到"已写入"的说法与磁盘实际不符，正在要求模型真正写入文件…');
  ctx.appendText('\n\n');
  try {
    const fixed = await run(goal, claimGoal(paths));
    return { ...fixed, ok: fixed.ok || ctx.artifacts.artifacts.length > 0, answer: join(result, fixed) };
  } catch {
    return result;
  }
}

/** The first run, then the promise guard, then the claim guard (which checks only once). */
export async function guardedRun(run: Run, goal: string, ctx: GuardContext): Promise<RunResult> {
  const first = await run(goal);
  // After a refusal the answer stands: the user said no, and the model heard it.
  if (ctx.signal.aborted || (ctx.artifacts.refusals ?? 0) > 0) return first;
  const afterPromise = await promiseGuard(run, goal, first, ctx);
  if (ctx.signal.aborted) return afterPromise;
  return claimGuard(run, goal, afterPromise, ctx);
}
