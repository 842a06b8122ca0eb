// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { StoreProvider } from '../../../ui/store';
import { createStore } from '../../../engine/state/store';
import { initialState } from '../../../engine/state/welcome';
import { emit, on } from '../../../ui/windowEvents';
import { Composer } from './Composer';

afterEach(cleanup);

function setup() {
  const store = createStore(initialState(1));
  render(
    <StoreProvider store={store}>
      <Composer />
    </StoreProvider>,
  );
  const input = screen.getByRole('textbox') as HTMLTextAreaElement;
  const userTexts = () => store.getState().conversations[0].messages.filter((m) => m.role === 'user').map((m) => m.text);
  return { store, input, userTexts };
}

describe('composer', () => {
  it('Enter sends the typed text; Shift+Enter and input-method composition do not', () => {
    const { input, userTexts } = setup();
    fireEvent.change(input, { target: { value: '  查一下日志  ' } });
    fireEvent.keyDown(input, { key: 'Enter', shiftKey: true });
    fireEvent.keyDown(input, { key: 'Enter', isComposing: true });
    expect(userTexts()).toEqual([]);
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(userTexts()).toEqual(['查一下日志']);
    expect(input.value).toBe('');
  });

  it('does not send while the conversation runs, and the button becomes stop', () => {
    const { input, userTexts, store } = setup();
    fireEvent.change(input, { target: { value: '第一件事' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(store.getState().generating).toBe(true);
    fireEvent.change(input, { target: { value: '第二件事' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(userTexts()).toEqual(['第一件事']);
    fireEvent.click(screen.getByTitle('立即暂停（全局最高级）'));
    expect(store.getState().generating).toBe(false);
  });

  it("shows the running task's spending against its limits, the fee only for a priced model, and nothing once it ends", () => {
    const { store } = setup();
    const cid = store.getState().conversations[0].id;
    const footer = () => document.querySelector('.composer__spend')?.textContent ?? null;
    act(() => store.dispatch({ type: 'send_message', text: '整理笔记', cid }));
    const cases: [Partial<{ taskTokenLimit: number | null; taskFeeLimitYuan: number | null }>, { tokens: number; feeCents: number; estimated: boolean; priced: boolean }, string][] = [
      [{}, { tokens: 0, feeCents: 0, estimated: false, priced: false }, ' · 本任务 0 tokens'],
      [{ taskTokenLimit: 50000 }, { tokens: 12345, feeCents: 0, estimated: true, priced: false }, ' · 本任务 约 12,345 / 50,000 tokens'],
      [{ taskFeeLimitYuan: 1 }, { tokens: 800, feeCents: 12, estimated: false, priced: true }, ' · 本任务 800 / 50,000 tokens · ¥0.12 / ¥1.00'],
      [{ taskTokenLimit: null }, { tokens: 800, feeCents: 12, estimated: false, priced: true }, ' · 本任务 800 tokens · ¥0.12 / ¥1.00'],
    ];
    for (const [patch, spending, shown] of cases) {
      act(() => {
        store.dispatch({ type: 'patch_settings', patch });
        store.dispatch({ type: 'task_spending', spending, cid });
      });
      expect(footer()).toBe(shown);
    }
    act(() => store.dispatch({ type: 'finish_streaming', ok: true, cid }));
    expect(footer()).toBeNull();
    // A report that arrives after the end does not bring the line back.
    act(() => store.dispatch({ type: 'task_spending', spending: cases[0][1], cid }));
    expect(footer()).toBeNull();
  });

  it('an edit puts the text into the input; a fifth recall reference is refused', () => {
    const { input } = setup();
    const toasts: string[] = [];
    const off = on('quv-toast', (d) => toasts.push(String(d)));
    act(() => emit('quv-edit', '改过的问题'));
    expect(input.value).toBe('改过的问题');
    const ids = ['a', 'b', 'c', 'd', 'e'];
    act(() => ids.forEach((id) => emit('quv-recall-add', { id })));
    expect(screen.getAllByLabelText('移除回忆引用')).toHaveLength(4);
    expect(toasts.at(-1)).toBe('回忆引用最多 4 轮');
    off();
  });
});
