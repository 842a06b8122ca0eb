import { createServer, type ServerResponse } from 'node:http';
import * as nodeFs from 'node:fs';
import type { AddressInfo } from 'node:net';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installDiskHost } from '../executor/testing/diskHost';
import { resetBridgeCachesForTests } from '../../host/hostBridge';
import { realSetTimeout } from '../../../../e2e/fixtures/modelServer.mjs';
import { settingsFor } from '../testing/harness';
import { defaultSettings } from '../state/settings';
import { createEngine } from '../createEngine';
import { AGENT_GROUP_KEY, boardSummary, restoreGroup, type AgentGroup } from './group';
import { minutesFileName, runRoundtable, runSelfOrganisedGroup } from '../roundtable';
import type { SideCompletion } from './side';
import { runSubAgent } from './subagent';

const host = installDiskHost();
const settings = defaultSettings();
let group: AgentGroup;

beforeEach(() => {
  host.reset();
  resetBridgeCachesForTests();
  localStorage.clear();
  group = createEngine({ storage: localStorage }).group;
});
afterEach(() => vi.useRealTimers());

function answering(fn: (system: string, user: string) => { ok: boolean; text: string } | Error): SideCompletion & { users: string[] } {
  const users: string[] = [];
  const complete = (async (_s, system, user) => {
    users.push(user);
    const answer = fn(system, user);
    if (answer instanceof Error) throw answer;
    return answer;
  }) as SideCompletion & { users: string[] };
  complete.users = users;
  return complete;
}

describe('sub-agents', () => {
  it('keeps twelve members: the thirteenth pushes out the oldest', async () => {
    const complete = answering(() => ({ ok: true, text: '结论' }));
    for (let i = 1; i <= 13; i++) await runSubAgent(group, settings, '调研员', `任务 ${i}`, undefined, complete);
    const { agents, board } = group.state();
    expect(agents).toHaveLength(12);
    expect(agents[0].name).toBe('子智能体 #2 · 调研员');
    expect(agents[11]).toMatchObject({ name: '子智能体 #13 · 调研员', status: 'done', resultTail: '结论', task: '任务 13' });
    expect(board).toHaveLength(13);
    expect(boardSummary(group.state())).toBe('智能体群任务板：已完成：任务 9；任务 10；任务 11；任务 12；任务 13。');
  });

  it('shows the shared board to the sub-agent and returns a failure to the board as todo', async () => {
    await runSubAgent(group, settings, '审查者', '检查第一部分', undefined, answering(() => ({ ok: true, text: 'ok' })));
    const complete = answering(() => ({ ok: false, text: '模型无响应' }));
    const result = await runSubAgent(group, settings, '快速实现者', '实现第二部分', undefined, complete);
    expect(result).toEqual({ ok: false, output: '模型无响应' });
    expect(complete.users[0]).toBe(
      '当前任务板（全体共享）：\n- [done] 检查第一部分（子智能体 #1 · 审查者）\n- [doing] 实现第二部分（子智能体 #2 · 快速实现者）\n\n你的子任务：实现第二部分',
    );
    const state = group.state();
    expect(state.board[1].state).toBe('todo');
    expect(state.agents[1]).toMatchObject({ status: 'error', resultTail: '模型无响应' });
    expect(state.events.map((e) => e.kind)).toEqual(['dispatch', 'done', 'dispatch', 'error']);
    expect(state.events[3].text).toBe('失败：模型无响应');

    const thrown = await runSubAgent(group, settings, 'x', 'y', undefined, answering(() => new Error('断线')));
    expect(thrown).toEqual({ ok: false, output: '断线' });
    expect(group.state().events.at(-1)).toMatchObject({ kind: 'error', text: '异常：断线' });
  });

  it('ends a slow answer after 120 seconds with what arrived so far', async () => {
    // A model that keeps streaming slowly: each piece comes before the stall watchdog would fire.
    let res: ServerResponse | null = null;
    const server = createServer((_req, r) => {
      res = r;
      r.writeHead(200, { 'Content-Type': 'text/event-stream' });
    });
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
    const base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/v1`;
    const piece = (text: string) => res!.write(`data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: text } }] })}\n\n`);
    try {
      const s = await settingsFor({ apiBase: base } as never, { provider: { kind: 'openai_compatible', endpoint: base, modelId: 'test-model', timeoutSecs: 300 } });
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
      const running = runSubAgent(group, s, '调研员', '慢慢想');
      while (!res) await new Promise((r) => realSetTimeout(r, 5));
      piece('第一点；');
      await new Promise((r) => realSetTimeout(r, 50));
      await vi.advanceTimersByTimeAsync(60_000);
      piece('第二点');
      await new Promise((r) => realSetTimeout(r, 50));
      await vi.advanceTimersByTimeAsync(60_000);
      expect(await running).toEqual({ ok: true, output: '第一点；第二点' });
    } finally {
      server.closeAllConnections();
      server.close();
    }
  });
});

describe('roundtable', () => {
  it('stops at a failing second speaker: one speech, no decision', async () => {
    const complete = answering((system) => (system.includes('「怀疑论者」') ? { ok: false, text: '限流' } : { ok: true, text: '先拆解。' }));
    const result = await runRoundtable(group, settings, '季度 OKR 该优先增长还是稳定性？', complete);
    expect(result).toEqual({ ok: false, decision: '' });
    expect(complete.users).toHaveLength(2);
    expect(complete.users[1]).toBe('讨论主题：季度 OKR 该优先增长还是稳定性？\n\n=== 已有发言 ===\n【分析家】先拆解。\n\n=== 轮到你（怀疑论者）发言 ===');
    const state = group.state();
    expect(state.agents.map((m) => m.status)).toEqual(['done', 'error', 'idle', 'idle']);
    expect(state.agents[1].resultTail).toBe('限流');
    expect(state.roundtable).toBeNull();
    expect(state.events.filter((e) => e.kind === 'say')).toHaveLength(1);
  });

  it('lets each speaker answer the earlier ones and condenses one decision', async () => {
    const seen: string[] = [];
    const unsubscribe = group.subscribe((s) => seen.push(s.roundtable ? 'active' : 'idle'));
    const complete = answering((system, user) =>
      system.startsWith('你是圆桌讨论的主持人') ? { ok: true, text: '统一决定：先稳后快。' } : { ok: true, text: `第${user.split('【').length}位` },
    );
    const result = await runRoundtable(group, settings, '增长还是稳定', complete);
    unsubscribe();
    expect(result).toEqual({ ok: true, decision: '统一决定：先稳后快。' });
    expect(complete.users[0]).toContain('=== 已有发言 ===\n（你是第一位发言者）\n\n');
    expect(complete.users[4]).toBe('主题：增长还是稳定\n\n=== 全部发言 ===\n【分析家】第1位\n\n【怀疑论者】第2位\n\n【实践家】第3位\n\n【用户代言人】第4位');
    expect(seen[0]).toBe('active');
    expect(seen.at(-1)).toBe('idle');
    expect(group.state().events.at(-1)).toMatchObject({ agent: '主 Agent', kind: 'decision', text: '统一决定：先稳后快。' });
  });

  it('writes the minutes of a self-organised group into the workspace', async () => {
    const ws = host.path('ws');
    const complete = answering((system) => ({ ok: true, text: system.startsWith('你是圆桌讨论的主持人') ? '决定' : '观点' }));
    const result = await runSelfOrganisedGroup(group, { ...settings, workspacePath: ws }, '议题', complete);
    expect(result.file?.startsWith(`${ws}/智能体群/`)).toBe(true);
    const text = nodeFs.readFileSync(result.file!, 'utf8').split('\n');
    expect(text.slice(0, 1)).toEqual(['# 群讨论纪要：议题']);
    expect(text.slice(3, 9)).toEqual(['- 参会：分析家、怀疑论者、实践家、用户代言人（主 Agent 主持，自主创群）', '', '## 发言记录', '', '**分析家**：观点', '**怀疑论者**：观点']);
    expect(text.slice(-5)).toEqual(['', '## 统一决定', '', '决定', '']);
    expect(minutesFileName(new Date(2025, 0, 5, 9, 7))).toBe('智能体群/20250105_0907_群讨论纪要.md');
  });
});

describe('persistence', () => {
  it('restores a stored group with nothing running', () => {
    const stored = {
      agents: [{ id: 'a', name: 'A', status: 'working' }, { id: 'b', name: 'B', status: 'done' }, { bad: true }],
      board: [{ id: 'x', title: 'X', state: 'doing', by: 'A' }],
      events: [{ at: 1, agent: 'A', kind: 'say', text: 't' }],
      roundtable: { active: true, topic: 'old' },
    };
    const state = restoreGroup(JSON.stringify(stored));
    expect(state.agents.map((a) => a.status)).toEqual(['idle', 'done']);
    expect(state.board[0].state).toBe('todo');
    expect(state.roundtable).toBeNull();
    expect(restoreGroup('{broken')).toEqual({ agents: [], events: [], board: [], roundtable: null });
  });

  it('stores the newest 60 events', async () => {
    const complete = answering(() => ({ ok: true, text: 'x' }));
    for (let i = 0; i < 31; i++) await runSubAgent(group, settings, 's', `t${i}`, undefined, complete);
    const stored = JSON.parse(localStorage.getItem(AGENT_GROUP_KEY)!);
    expect(stored.events).toHaveLength(60);
    expect(stored.events.at(-1).text).toBe('结论：x');
  });
});
