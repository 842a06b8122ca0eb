// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { StoreProvider } from '../../ui/store';
import { emit, openSettings } from '../../ui/windowEvents';
import { createStore } from '../../engine/state/store';
import { Settings } from './SettingsView';
import { NOT_SYNCED } from './BasicPages';
import { defaultSettings } from '../../engine/state/settings';
import { officialPlugins } from '../plugins/pluginRecord';

afterEach(cleanup);

function mount() {
  const store = createStore();
  render(
    <StoreProvider store={store}>
      <Settings />
    </StoreProvider>,
  );
  return store;
}

const heading = () => document.querySelector('.settings__title')?.textContent;

describe('settings view', () => {
  it('stores a per-task limit only once it reads as one; empty lifts it, bad input is named and not stored', () => {
    const store = mount();
    act(() => openSettings(store.dispatch, 'models'));
    const tokens = screen.getByRole('textbox', { name: '单任务 Token 上限' });
    const fee = screen.getByRole('textbox', { name: '单任务花费上限' });
    const limits = () => [store.getState().settings.taskTokenLimit, store.getState().settings.taskFeeLimitYuan];
    expect(limits()).toEqual([null, null]);
    const badTokens = '未保存：请输入大于 0 的整数（Token 数）；留空表示不限制';
    const badFee = '未保存：请输入大于 0 的金额（元，最多两位小数）；留空表示不限制';
    // Each step: the field, what is typed, the stored [tokens, yuan] after it, the messages shown.
    const steps: [HTMLElement, string, (number | null)[], string[]][] = [
      [tokens, '20000', [20000, null], []],
      [tokens, '-5', [20000, null], [badTokens]],
      [tokens, '两万', [20000, null], [badTokens]],
      [fee, '1.', [20000, 1], [badTokens]],
      [fee, '1.5', [20000, 1.5], [badTokens]],
      [tokens, '', [null, 1.5], []],
      [fee, '1.505', [null, 1.5], [badFee]],
      [fee, '', [null, null], []],
    ];
    for (const [input, text, stored, shown] of steps) {
      fireEvent.change(input, { target: { value: text } });
      expect(limits()).toEqual(stored);
      expect((input as HTMLInputElement).value).toBe(text);
      const alerts = screen.queryAllByRole('alert').map((a) => a.textContent);
      expect(alerts).toEqual(shown);
    }
  });

  it('opens at the page asked for in the same tick, and keeps it across closing', () => {
    const store = mount();
    expect(document.querySelector('.settings')).toBeNull();
    act(() => openSettings(store.dispatch, 'privacy'));
    expect(heading()).toBe('隐私');
    fireEvent.click(screen.getByRole('button', { name: '← 返回工作区' }));
    expect(store.getState().settingsOpen).toBe(false);
    act(() => store.dispatch({ type: 'set_settings', open: true }));
    expect(heading()).toBe('隐私');
    act(() => emit('quv-open-plans'));
    expect(heading()).toBe('使用统计');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(store.getState().settingsOpen).toBe(false);
  });

  it('offers no switch for what this version does not do: sync and telemetry say so, off and disabled', () => {
    const store = mount();
    act(() => openSettings(store.dispatch, 'privacy'));
    for (const name of ['云端同步', '匿名遥测', '记忆云同步']) {
      const sw = screen.getByRole('switch', { name });
      expect([sw.getAttribute('aria-checked'), (sw as HTMLButtonElement).disabled]).toEqual(['false', true]);
      fireEvent.click(sw);
    }
    expect(screen.getAllByText(NOT_SYNCED)).toHaveLength(3);
    expect(store.getState().settings.privacy).toEqual(defaultSettings().privacy);
  });

  it('writes whole records: a privacy switch and a persona slider keep the other fields', () => {
    const store = mount();
    act(() => openSettings(store.dispatch, 'privacy'));
    fireEvent.click(screen.getByRole('switch', { name: '仅本地对话' }));
    expect(store.getState().settings.privacy).toEqual({ localOnly: true, cloudSync: false, telemetry: false, memorySync: false });
    act(() => openSettings(store.dispatch, 'general'));
    fireEvent.change(screen.getByRole('slider', { name: '创造度' }), { target: { value: '85' } });
    expect(store.getState().settings.persona).toEqual({
      communicationStyle: 'balanced',
      initiative: 'balanced',
      rigor: 70,
      creativity: 85,
    });
    expect(screen.getByText('创造度 · 85')).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText('自定义全局指令，将注入所有对话…'), { target: { value: 'x'.repeat(22) } });
    expect(screen.getByText('10 tokens · 支持工作区/会话级继承与版本历史')).toBeTruthy();
  });

  it('sub-agents follow the initiative; the plugin count survives a corrupt record', () => {
    localStorage.setItem('quve.plugins', '{broken');
    const store = mount();
    act(() => openSettings(store.dispatch, 'subagents'));
    fireEvent.click(screen.getByRole('switch', { name: '启用子智能体' }));
    expect(store.getState().settings.persona.initiative).toBe('conservative');
    expect(screen.getByRole('switch', { name: '启用子智能体' }).getAttribute('aria-checked')).toBe('false');
    act(() => openSettings(store.dispatch, 'plugins'));
    // The built-in plugins are installed and, where the agent really has them, on whatever the
    // stored record says; the ones it does not have never count as on.
    const officials = officialPlugins().length;
    const usable = officialPlugins().filter((p) => p.available).length;
    expect(usable).toBeLessThan(officials);
    expect(screen.getByTestId('plugin-count').textContent).toBe(`${officials} · 已启用 ${usable}`);
    fireEvent.click(screen.getByRole('button', { name: '打开插件页 →' }));
    expect(store.getState()).toMatchObject({ view: 'plugins', settingsOpen: false });
  });
});
