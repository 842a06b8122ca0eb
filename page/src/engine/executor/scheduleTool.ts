// The agent may only propose a schedule: it is stored as a proposal that runs nothing until the
// user confirms it on the task board, whatever the execution mode or an earlier "始终允许" says.
import { argString, type ToolArgs } from '../tools/catalog';
import type { ToolResult } from '../tools/executor';
import { readRule, ruleText } from '../schedules/rules';
import type { Exec } from './context';

export async function proposeSchedule(exec: Exec, args: ToolArgs): Promise<ToolResult> {
  const book = exec.ctx.schedules;
  if (!book) return { ok: false, summary: '定时任务不可用' };
  const goal = argString(args, 'goal', 'task').trim();
  if (!goal) return { ok: false, summary: 'schedule.propose 缺少 goal 参数' };
  const rule = readRule(args.rule, Date.now());
  if (!rule)
    return { ok: false, summary: 'rule 无效：请给出 {kind:"daily",time:"9:00"}、weekly（days 0-6）、once（at）或 hourly（hours）' };
  const s = book.propose(goal, rule, {
    executionMode: exec.ctx.settings.executionMode,
    modelId: exec.ctx.settings.modelId,
    ...(exec.ctx.workspace ? { workspacePath: exec.ctx.workspace } : {}),
  });
  if (!s) return { ok: false, summary: '定时任务已达上限，无法再提议' };
  exec.ctx.trace('observation', `已提议定时任务：${ruleText(rule)}`);
  return { ok: true, summary: `已提议定时任务「${goal}」（${ruleText(rule)}），等待用户在任务页「定时任务」中确认；确认前不会执行。` };
}
