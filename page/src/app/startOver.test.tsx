// @vitest-environment jsdom
import * as nodeFs from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { resetBridgeCachesForTests } from '../host/hostBridge';
import { createStore, defaultSettings } from '../engine';
import { installDiskHost } from '../engine/executor/testing/diskHost';
import { ErrorBoundary } from './ErrorBoundary';
import { Persistence, restoreSnapshot } from '../ui/persistence/persistence';
import { STATE_KEY } from '../ui/storage';

const host = installDiskHost();

// A window that fails to draw whatever it is given, as one damaged record can make it.
function Broken(): never {
  throw new Error('Cannot read properties of null (reading "label")');
}

const original = JSON.stringify({
  settings: { ...defaultSettings(), systemPrompt: '保留的提示词' },
  activeConversationId: 'c_1',
  conversations: [
    {
      id: 'c_1',
      title: '周报',
      createdAt: 1,
      updatedAt: 2,
      messages: [
        { id: 'm_1', role: 'user', text: '整理周报', createdAt: 1, streaming: false },
        { id: 'm_2', role: 'assistant', text: '整理好了', createdAt: 2, streaming: false, trace: [{ kind: 'tool', label: '读取', at: 1 }], reasoning: '想一想' },
      ],
    },
  ],
  taskPlans: { c_1: { goal: '周报', tasks: [] } },
});

function backups(): string[] {
  const dir = join(host.data, 'backups');
  return nodeFs.existsSync(dir) ? nodeFs.readdirSync(dir).map((n) => nodeFs.readFileSync(join(dir, n), 'utf8')) : [];
}

function showCrash() {
  const restored = restoreSnapshot(original);
  const persistence = new Persistence(createStore(restored.state), restored, original, { storage: localStorage });
  const reload = vi.fn();
  render(
    <ErrorBoundary persistence={persistence} reload={reload}>
      <Broken />
    </ErrorBoundary>,
  );
  return { reload, persistence };
}

beforeEach(() => {
  host.reset();
  resetBridgeCachesForTests();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  localStorage.setItem(STATE_KEY, original);
  host.override('backup_save', ({ name, text }) => {
    const path = join(host.data, 'backups', name);
    nodeFs.mkdirSync(join(host.data, 'backups'), { recursive: true });
    nodeFs.writeFileSync(path, text);
    return path;
  });
});

afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('the crash screen', () => {
  it.each([
    ['从修复后的数据启动', (s: any) => {
      expect(s.settings.systemPrompt).toBe('保留的提示词');
      expect(s.conversations.map((c: any) => c.messages.map((m: any) => m.text))).toEqual([['整理周报', '整理好了']]);
      expect(s.conversations[0].messages[1].trace).toBeUndefined();
      expect(s.conversations[0].messages[1].reasoning).toBeUndefined();
      expect(s.taskPlans).toEqual({});
    }],
    ['从空白状态启动', (s: any) => {
      expect(s.settings.systemPrompt).toBe(defaultSettings().systemPrompt);
      expect(s.conversations.map((c: any) => c.id)).not.toContain('c_1');
    }],
  ])('%s keeps the original as a copy first, then starts from the new state', async (button, check) => {
    const { reload, persistence } = showCrash();
    fireEvent.click(screen.getByRole('button', { name: button }));
    await vi.waitFor(() => expect(reload).toHaveBeenCalledTimes(1));
    expect(backups()).toEqual([original]);
    const started = localStorage.getItem(STATE_KEY)!;
    check(JSON.parse(started));
    expect(restoreSnapshot(started).problems).toEqual([]);
    // Leaving the page must not write the state that failed to draw over the new start.
    expect(persistence.writer.flush()).toBe(false);
    expect(localStorage.getItem(STATE_KEY)).toBe(started);
  });

  it('changes nothing when the copy cannot be kept, and says so', async () => {
    host.override('backup_save', () => {
      throw new Error('No space left on device (os error 28)');
    });
    const { reload } = showCrash();
    fireEvent.click(screen.getByRole('button', { name: '从空白状态启动' }));
    await screen.findByText(/原数据未能另存为备份，未做任何更改：No space left on device/);
    expect(reload).not.toHaveBeenCalled();
    expect(localStorage.getItem(STATE_KEY)).toBe(original);
    expect((screen.getByRole('button', { name: '从修复后的数据启动' }) as HTMLButtonElement).disabled).toBe(false);
  });
});
