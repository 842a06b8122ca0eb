// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { TitleBar } from './TitleBar';

function windowShell(maximized: boolean) {
  const calls: string[] = [];
  const controls = {
    minimize: vi.fn(async () => void calls.push('minimize')),
    toggleMaximize: vi.fn(async () => void calls.push('toggleMaximize')),
    isMaximized: vi.fn(async () => maximized),
    close: vi.fn(async () => void calls.push('close')),
    startDragging: vi.fn(async () => {}),
    onResized: () => () => {},
  };
  return { calls, shell: { platform: 'linux', window: controls } };
}

afterEach(() => {
  cleanup();
  delete (window as any).__QUVERA__;
});

describe('title bar', () => {
  it('draws no window buttons when the shell has no window to control (a browser tab)', () => {
    (window as any).__QUVERA__ = { platform: 'linux', window: null };
    const { container } = render(<TitleBar />);
    expect(container.querySelectorAll('button')).toHaveLength(0);
    expect(container.textContent).toBe('Quvera');
  });

  it('in a window: three buttons drawn as shapes that drive the window, restore shown when maximised', async () => {
    const { calls, shell } = windowShell(true);
    (window as any).__QUVERA__ = shell;
    const { container } = render(<TitleBar />);
    await waitFor(() => screen.getByTitle('还原'));
    for (const title of ['最小化', '还原', '关闭']) fireEvent.click(screen.getByTitle(title));
    expect(calls).toEqual(['minimize', 'toggleMaximize', 'close']);
    // Icons are drawn, not typed: no text beside the product name.
    expect(container.textContent).toBe('Quvera');
    expect(container.querySelectorAll('.titlebar__buttons svg')).toHaveLength(3);
  });
});
