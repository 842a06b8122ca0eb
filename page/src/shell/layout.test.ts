import { describe, expect, it } from 'vitest';
import type { Conversation } from '../engine/state/types';
import { initialState } from '../engine/state/welcome';
import { listedConversations } from './conversationOrder';
import { clampInspectorWidth } from './Inspector';
import { toolPolicy } from './InspectorTabs';
import { TOOL_CATALOGUE } from '../engine';
import { filterCommands, paletteCommands } from './palette';

const conv = (id: string, updatedAt: number, extra: Partial<Conversation> = {}): Conversation => ({
  id,
  title: `标题${id}`,
  createdAt: 0,
  updatedAt,
  messages: [],
  ...extra,
});

describe('conversation list order', () => {
  it('lists twelve, pinned first by pin time, then by last update; archived left out', () => {
    const list = [
      ...Array.from({ length: 13 }, (_, i) => conv(`n${i}`, 100 + i)),
      conv('oldPin', 1, { pinned: true, pinnedAt: 50 }),
      conv('newPin', 2, { pinned: true, pinnedAt: 60 }),
      conv('arch', 999, { archived: true }),
    ];
    const ids = listedConversations(list).map((c) => c.id);
    expect(ids).toHaveLength(12);
    expect(ids.slice(0, 4)).toEqual(['newPin', 'oldPin', 'n12', 'n11']);
    expect(ids).not.toContain('arch');
  });

  it('breaks ties by last update', () => {
    const ids = listedConversations([conv('a', 5, { pinned: true, pinnedAt: 9 }), conv('b', 7, { pinned: true, pinnedAt: 9 })]).map(
      (c) => c.id,
    );
    expect(ids).toEqual(['b', 'a']);
  });
});

describe('command palette filter', () => {
  const state = initialState(1);
  state.conversations = [conv('1', 1, { title: '周报' }), conv('2', 2, { title: '设计稿' })];
  const commands = paletteCommands(state);

  it.each([
    [
      '',
      [
        '新建任务',
        '打开设置',
        '切换检查器',
        '开启完全访问模式',
        '搜索对话内容…',
        '打开项目视图',
        '打开内置浏览器',
        '转到对话',
        '对话：周报',
      ],
    ],
    [
      '  ',
      [
        '新建任务',
        '打开设置',
        '切换检查器',
        '开启完全访问模式',
        '搜索对话内容…',
        '打开项目视图',
        '打开内置浏览器',
        '转到对话',
        '对话：周报',
      ],
    ],
    ['设置', ['打开设置']],
    ['导出', ['导出全部对话为 Markdown', '导出全部对话为 HTML']],
    ['对话：', ['对话：周报', '对话：设计稿']],
    ['JIAN', []],
    ['xq', []],
    ['开 设', []],
  ])('query %j', (query, labels) => {
    expect(filterCommands(commands, query).map((c) => c.label)).toEqual(labels);
  });

  it('offers to leave full access when it is on', () => {
    const full = paletteCommands({ ...state, settings: { ...state.settings, executionMode: 'full_access' } });
    const mode = full.find((c) => c.id === 'mode')!;
    expect(mode.label).toBe('关闭完全访问模式');
    expect(mode.action).toEqual({ type: 'patch_settings', patch: { executionMode: 'request' } });
  });

  it('finds words inside messages, with where they were found, after the titles that match', () => {
    const withText = [
      conv('1', 1, { title: '周报', messages: [{ id: 'm1', role: 'user', text: '请把第三季度的销售数据整理成表格', ts: 1 } as never] }),
      conv('2', 2, { title: '设计稿', messages: [{ id: 'm2', role: 'assistant', text: 'Sales 数据已汇总', ts: 2 } as never] }),
    ];
    const all = paletteCommands({ ...state, conversations: withText });
    const shown = filterCommands(all, '对话：销售数据', withText);
    expect(shown.map((c) => [c.label, c.excerpt, c.group])).toEqual([['对话：周报', '请把第三季度的销售数据整理成表格', '对话内容']]);
    expect(shown[0].action).toEqual({ type: 'open_conversation', id: '1' });
    expect(filterCommands(all, 'sales', withText).map((c) => c.label)).toEqual(['对话：设计稿']);
    expect(filterCommands(all, '对话：没有这句话', withText)).toEqual([]);
  });

  it('shows what the whole history search found, one entry a conversation, only for conversations it has', () => {
    const convs = [conv('1', 1, { title: '周报' }), conv('2', 2, { title: '设计稿' })];
    const all = paletteCommands({ ...state, conversations: convs });
    const found = [
      { conversationId: '2', messageId: 'a', title: '设计稿', snippet: '…销售\n数据已汇总' },
      { conversationId: '2', messageId: 'b', title: '设计稿', snippet: '又一处销售数据' },
      { conversationId: 'gone', messageId: 'c', title: '已删除', snippet: '销售数据' },
      { conversationId: '1', messageId: 'd', title: '周报', snippet: '销售数据表' },
    ];
    const shown = filterCommands(all, '对话：销售数据', convs, found);
    expect(shown.map((c) => [c.label, c.excerpt])).toEqual([
      ['对话：设计稿', '…销售 数据已汇总'],
      ['对话：周报', '销售数据表'],
    ]);
    expect(filterCommands(all, '对话：销售数据', convs, [])).toEqual([]);
  });

  it('caps a broad match at twelve', () => {
    const many = paletteCommands({ ...state, conversations: Array.from({ length: 20 }, (_, i) => conv(`${i}`, i)) });
    expect(filterCommands(many, '对')).toHaveLength(12);
  });
});

describe('inspector resizer', () => {
  it.each([
    [300, 1000, 900, 400],
    [300, 1000, -2000, 560],
    [300, 1000, 3000, 260],
    [300.4, 1000, 1000, 300],
  ])('start %d at x %d dragged to %d gives %d', (start, x0, x, width) => {
    expect(clampInspectorWidth(start, x0, x)).toBe(width);
  });
});

describe('inspector tools tab', () => {
  const tool = (name: string) => TOOL_CATALOGUE.find((t) => t.name === name)!;
  const allow = (key: string) => ({ key, kind: 'always_allow' as const });
  const deny = (key: string) => ({ key, kind: 'always_deny' as const });
  it.each([
    ['request mode asks before a medium-risk write', 'filesystem.write', 'request', [], '每次询问'],
    ['full access lets a medium-risk write through', 'filesystem.write', 'full_access', [], '自动允许'],
    ['full access still asks before a command', 'shell.run', 'full_access', [], '每次询问 · 高风险'],
    ['a remembered answer for this workspace wins', 'shell.run', 'request', [allow('/ws:shell.run')], '始终允许（已记住）'],
    ['one for another workspace does not', 'shell.run', 'request', [allow('/other:shell.run')], '每次询问 · 高风险'],
    ['a remembered refusal wins over full access', 'filesystem.write', 'full_access', [deny('/ws:filesystem.write')], '始终拒绝（已记住）'],
    [
      'an answer for this run of the program is said as such',
      'shell.run',
      'request',
      [{ key: '/ws:shell.run', kind: 'session_allow' as const }],
      '本次允许（至程序退出）',
    ],
  ])('%s', (_n, name, mode, remembered, expected) => {
    expect(toolPolicy(tool(name), mode, remembered, '/ws')).toBe(expected);
  });
});
