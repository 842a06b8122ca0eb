import { describe, expect, it } from 'vitest';
import type { TaskStatus } from '../state/taskStatus';
import { isLargeGoal, plan, plannerPrompt } from './planner';
import { TaskScheduler } from './scheduler';

describe('planner', () => {
  it.each([
    ['帮我检查这个项目为什么启动失败并修好它', false],
    ['写 5 个页面', true],
    ['做3张海报', true],
    ['批量重命名', true],
    ['x'.repeat(81), true],
    ['第5版说明', false],
  ])('isLargeGoal(%s) = %s', (goal, large) => expect(isLargeGoal(goal)).toBe(large));

  it('a simple goal gets one task without a model call', async () => {
    const calls: string[] = [];
    const goal = '整理桌面上的截图文件并按日期归类到文件夹里，谢谢！';
    const p = await plan(goal, async (prompt) => {
      calls.push(prompt);
      return '{}';
    });
    expect(calls).toEqual([]);
    expect(p).toEqual({
      goal,
      successCriteria: ['用户目标得到直接处理'],
      constraints: [],
      budget: { maxToolCalls: 120 },
      tasks: [{ id: 't1', title: goal, state: 'queued', dependsOn: [] }],
    });
  });

  it('a large goal is planned from prose-wrapped JSON, keeping the first 8 tasks', async () => {
    let asked = '';
    const tasks = Array.from({ length: 12 }, (_, i) => (i === 1 ? { dependsOn: ['t1'] } : { id: `k${i}`, title: `页 ${i}` }));
    const p = await plan('写 12 个页面', async (prompt) => {
      asked = prompt;
      return `当然！\n${JSON.stringify({ successCriteria: ['都写好'], tasks })}\n以上。`;
    });
    expect(asked).toBe(plannerPrompt('写 12 个页面'));
    expect(asked.split('\n')).toHaveLength(7);
    expect(p.goal).toBe('写 12 个页面');
    expect(p.successCriteria).toEqual(['都写好']);
    expect(p.tasks).toHaveLength(8);
    expect(p.tasks[1]).toEqual({ id: 't2', title: '任务 2', state: 'queued', dependsOn: ['t1'] });
  });

  it.each([
    ['no braces', async () => 'I cannot'],
    ['invalid JSON', async () => '{tasks: [}'],
    ['no tasks', async () => '{"tasks":[]}'],
    ['a failing completion', async () => Promise.reject(new Error('timeout'))],
  ])('falls back to one task on %s', async (_n, complete) => {
    const p = await plan('批量处理', complete);
    expect(p.tasks).toEqual([{ id: 't1', title: '批量处理', state: 'queued', dependsOn: [] }]);
  });
});

function planOf(tasks: { id: string; dependsOn?: string[] }[]) {
  return {
    goal: 'g',
    successCriteria: [],
    constraints: [],
    budget: { maxToolCalls: 120 },
    tasks: tasks.map((t) => ({ id: t.id, title: t.id, state: 'queued' as TaskStatus, dependsOn: t.dependsOn ?? [] })),
  };
}

describe('scheduler', () => {
  function runPlan(tasks: { id: string; dependsOn?: string[] }[], failing: string[] = []) {
    const ran: string[] = [];
    const changes: string[] = [];
    const s = new TaskScheduler(
      1,
      async (task) => {
        ran.push(task.id);
        if (failing.includes(task.id)) throw new Error('no');
      },
      (id, state) => changes.push(`${id}:${state}`),
    );
    s.load(planOf(tasks));
    return s.run().then(() => ({ ran, changes, states: s.list().map((t) => t.state) }));
  }

  it('runs in dependency order, one at a time', async () => {
    const r = await runPlan([{ id: 't2', dependsOn: ['t1'] }, { id: 't1' }, { id: 't3', dependsOn: ['t1'] }]);
    expect(r.ran).toEqual(['t1', 't2', 't3']);
    expect(r.states).toEqual(['completed', 'completed', 'completed']);
  });

  it('fails dependants of a failed task without running them', async () => {
    const r = await runPlan([{ id: 't1' }, { id: 't2', dependsOn: ['t1'] }, { id: 't3', dependsOn: ['t1'] }], ['t1']);
    expect(r.ran).toEqual(['t1']);
    expect(r.states).toEqual(['failed', 'failed', 'failed']);
  });

  it('ends a run whose dependencies can never be met', async () => {
    const r = await runPlan([{ id: 't1', dependsOn: ['t0'] }, { id: 'a', dependsOn: ['b'] }, { id: 'b', dependsOn: ['a'] }, { id: 'ok' }]);
    expect(r.ran).toEqual(['ok']);
    expect(r.states).toEqual(['failed', 'failed', 'failed', 'completed']);
  });

  it('applies only allowed transitions; runSolo reports completion', async () => {
    const s = new TaskScheduler(1, async () => {});
    s.load(planOf([{ id: 't1' }]));
    expect(
      await s.runSolo('t1', async () => {
        expect(s.setState('t1', 'failed')).toBe(true);
      }),
    ).toBe(false);
    expect(s.setState('t1', 'completed')).toBe(false);
    expect(await s.runSolo('extra', async () => {})).toBe(true);
  });
});
