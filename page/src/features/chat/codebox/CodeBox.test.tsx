// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { heldPagesHost as fakeHost } from '../../preview/testing/heldPagesHost';

async function loadCodeBox(shell: unknown) {
  vi.resetModules();
  (window as any).__QUVERA__ = shell;
  return (await import('./CodeBox')).CodeBox;
}

afterEach(() => {
  cleanup();
  delete (window as any).__QUVERA__;
});

const PAGE = '<h1 data-param="title">旧</h1><script>document.title = "ran"</script>';
const frame = () => screen.getByTitle('html') as HTMLIFrameElement;

describe('code box preview inside the Host', () => {
  it('shows the page from the preview origin, moves to each edited source, and gives every held page back', async () => {
    const host = fakeHost();
    const CodeBox = await loadCodeBox(host.shell);
    const view = render(<CodeBox lang="html" code={PAGE} open={false} />);
    await waitFor(() => expect(frame().getAttribute('src')).toBe('preview://p1.localhost/index.html'));
    expect(frame().hasAttribute('srcdoc')).toBe(false);
    expect(frame().getAttribute('sandbox')).toBe('allow-scripts');
    expect([...host.held.values()]).toEqual([PAGE]);

    // An edited parameter reaches the page: the new source is held, framed, and the old one dropped.
    fireEvent.change(screen.getByDisplayValue('旧'), { target: { value: '新' } });
    await waitFor(() => expect(frame().getAttribute('src')).toBe('preview://p2.localhost/index.html'));
    expect([...host.held.entries()]).toEqual([['p2', PAGE.replace('旧', '新')]]);

    // Back to the source view, and away: nothing stays held.
    fireEvent.click(screen.getByText('源码'));
    await waitFor(() => expect(host.held.size).toBe(0));
    fireEvent.click(screen.getByText('预览'));
    await waitFor(() => expect(host.held.size).toBe(1));
    view.unmount();
    await act(async () => {});
    expect(host.held.size).toBe(0);
  });

  it('shows the source itself when the Host refuses to hold it', async () => {
    const CodeBox = await loadCodeBox(fakeHost({ refuse: true }).shell);
    render(<CodeBox lang="html" code={PAGE} open={false} />);
    await waitFor(() => expect(frame().getAttribute('srcdoc')).toBe(PAGE));
  });
});
