// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { StoreProvider } from '../../ui/store';
import { AGENT_GROUP_KEY, createEngine, type Engine } from '../../engine';
import { AgentGroupView } from './AgentGroupView';

afterEach(() => cleanup());

/** A fresh Page's engine over a store that holds `raw` as the saved group. */
let engine: Engine;

function reloadGroup(raw: string | null) {
  const data = new Map<string, string>(raw === null ? [] : [[AGENT_GROUP_KEY, raw]]);
  engine = createEngine({ storage: { getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v) } });
}

function show() {
  render(
    <StoreProvider engine={engine}>
      <AgentGroupView />
    </StoreProvider>,
  );
}

describe('AgentGroupView', () => {
  it('explains the empty group and keeps the buttons off for a blank topic', () => {
    reloadGroup(null);
    show();
    expect(screen.getByText(/^还没有子智能体活动。/)).toBeTruthy();
    const start = screen.getByRole('button', { name: '开始讨论' }) as HTMLButtonElement;
    expect(start.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText('输入议题，如：季度 OKR 该优先增长还是稳定性？'), { target: { value: '  ' } });
    expect(start.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText('输入议题，如：季度 OKR 该优先增长还是稳定性？'), { target: { value: '议题' } });
    expect(start.disabled).toBe(false);
  });

  it('shows a restarted group as idle and to do, and follows later changes', () => {
    reloadGroup(
      JSON.stringify({
        agents: [{ id: 's1', name: '子智能体 #1 · 调研员', style: '调研员', angle: '调研员', status: 'working', task: '查资料', resultTail: 'r'.repeat(200) }],
        board: [{ id: 'b1', title: '查资料', state: 'doing', by: '子智能体 #1 · 调研员' }],
        events: [{ at: 0, agent: '主 Agent', kind: 'decision', text: '就这么定' }],
      }),
    );
    show();
    const card = screen.getByText('查资料', { selector: '.agents__member-task' }).closest('li')!;
    expect(card.textContent).toContain('待命');
    expect(card.textContent).toContain(`↳ ${'r'.repeat(160)}`);
    expect(card.textContent).not.toContain('r'.repeat(161));
    expect(screen.getByText('查资料', { selector: '.agents__board-title' }).closest('li')!.textContent).toContain('待办');
    expect(screen.getByText('就这么定').closest('li')!.className).toContain('agents__event--decision');

    act(() => engine.group.save({ ...engine.group.state(), roundtable: { active: true, topic: '增长' } }));
    expect(screen.getByText('圆桌进行中：增长')).toBeTruthy();
    expect((screen.getByRole('button', { name: '讨论中…' }) as HTMLButtonElement).disabled).toBe(true);
  });
});
