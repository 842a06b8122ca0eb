// @vitest-environment jsdom
import { act, cleanup, render, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { heldPagesHost as fakeHost } from './testing/heldPagesHost';

afterEach(() => {
  cleanup();
  delete (window as any).__QUVERA__;
  vi.unstubAllGlobals();
});

describe('preview zone inside the Host', () => {
  it('shows a page without a folder from the preview origin while it is the preview, then gives it back', async () => {
    const host = fakeHost();
    vi.resetModules();
    (window as any).__QUVERA__ = host.shell;
    const { PreviewZone } = await import('./PreviewZone');
    const { StoreProvider } = await import('../../ui/store');
    const { createStore } = await import('../../engine/state/store');
    const { initialState } = await import('../../engine/state/welcome');
    const store = createStore(initialState(1));
    render(
      <StoreProvider store={store}>
        <PreviewZone />
      </StoreProvider>,
    );
    const page = '<button onclick="n++">+</button>';
    act(() => store.dispatch({ type: 'task_preview_set', title: '草稿', html: page, text: null, url: null, path: null }));
    const frame = () => document.querySelector('iframe.zone__frame') as HTMLIFrameElement;
    await waitFor(() => expect(frame().getAttribute('src')).toBe('preview://p1.localhost/index.html'));
    // The preview origin is not the Page's, so the frame may keep it.
    expect(frame().getAttribute('sandbox')).toContain('allow-same-origin');
    expect([...host.held.values()]).toEqual([page]);

    act(() => store.dispatch({ type: 'task_preview_set', title: '草稿', html: `${page}!`, text: null, url: null, path: null }));
    await waitFor(() => expect(frame().getAttribute('src')).toBe('preview://p2.localhost/index.html'));
    expect([...host.held.keys()]).toEqual(['p2']);

    act(() => store.dispatch({ type: 'task_preview_clear' }));
    await waitFor(() => expect(host.held.size).toBe(0));
  });

  it('shows a written page from a site of its folder alone and forgets the folder when the preview closes', async () => {
    const host = fakeHost();
    vi.resetModules();
    (window as any).__QUVERA__ = host.shell;
    // The probe of the preview address reaches the server.
    vi.stubGlobal('fetch', async () => new Response(''));
    const { PreviewZone } = await import('./PreviewZone');
    const { StoreProvider } = await import('../../ui/store');
    const { createStore } = await import('../../engine/state/store');
    const { initialState } = await import('../../engine/state/welcome');
    const store = createStore(initialState(1));
    render(
      <StoreProvider store={store}>
        <PreviewZone />
      </StoreProvider>,
    );
    const frame = () => document.querySelector('iframe.zone__frame') as HTMLIFrameElement;
    const show = (path: string) =>
      act(() => store.dispatch({ type: 'task_preview_set', title: '页面', html: '<p>x</p>', text: null, url: null, path }));
    show('/w/站点/页 1.html');
    await waitFor(() => expect(frame().getAttribute('src')).toBe(`preview://t1.localhost/${encodeURIComponent('页 1.html')}`));
    expect([...host.registered]).toEqual([['t1', '/w/站点/页 1.html']]);

    // Another page: the first folder is forgotten, the new one has a site of its own.
    show('/w/other/b.html');
    await waitFor(() => expect(frame().getAttribute('src')).toBe('preview://t2.localhost/b.html'));
    expect([...host.registered.keys()]).toEqual(['t2']);

    act(() => store.dispatch({ type: 'task_preview_clear' }));
    await waitFor(() => expect(host.registered.size).toBe(0));
  });
});
