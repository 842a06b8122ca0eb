// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { Message, TaskPlan, TraceItem } from '../../engine';
import { MessageView } from './MessageView';
import { showsPlanCard } from './quiet';

afterEach(cleanup);

const thought: TraceItem = { kind: 'thought', label: '理解目标中', at: 1 };
const tool: TraceItem = { kind: 'tool', label: '写入文件', at: 2 };
const reply = (extra: Partial<Message>): Message => ({
  id: 'm1',
  role: 'assistant',
  text: '你好！',
  createdAt: 1,
  streaming: false,
  trace: [thought],
  ...extra,
});
const plan = (n: number): TaskPlan => ({
  goal: 'g',
  tasks: Array.from({ length: n }, (_, i) => ({ id: `t${i}`, title: 't', dependsOn: [], state: 'completed' })),
});

describe('quiet simple answers', () => {
  it.each([
    ['a plain finished answer hides its trace', reply({}), false],
    ['an answer that called a tool shows it', reply({ trace: [thought, tool] }), true],
    ['an answer that wrote a file shows it', reply({ artifacts: [{ path: '/a', name: 'a', size: 1 }] }), true],
    ['a streaming answer shows its progress', reply({ streaming: true }), true],
  ])('%s', (_name, message, shown) => {
    const view = render(<MessageView message={message} cid="c" dispatch={() => {}} />);
    expect(view.container.querySelector('.trace') !== null).toBe(shown);
  });

  it('keeps a quiet answer’s trace one click away', () => {
    const view = render(<MessageView message={reply({})} cid="c" dispatch={() => {}} />);
    fireEvent.click(screen.getByTitle('查看执行过程'));
    expect(view.container.querySelector('.trace')).not.toBeNull();
    fireEvent.click(screen.getByTitle('收起执行过程'));
    expect(view.container.querySelector('.trace')).toBeNull();
  });

  it.each([
    ['no plan', undefined, reply({}), false],
    ['a one-task plan answered quietly', plan(1), reply({}), false],
    ['a one-task plan that used a tool', plan(1), reply({ trace: [tool] }), true],
    ['a plan of several tasks', plan(3), reply({}), true],
    ['a plan still running', plan(1), reply({ streaming: true }), true],
  ])('task card with %s: %s', (_name, p, last, shown) => {
    expect(showsPlanCard(p, last)).toBe(shown);
  });
});
