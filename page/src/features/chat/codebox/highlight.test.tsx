// @vitest-environment jsdom
import { cleanup, render, waitFor } from '@testing-library/react';
import hljs from 'highlight.js/lib/common';
import { afterEach, describe, expect, it } from 'vitest';
import { CodeBox } from './CodeBox';
import { highlightWith } from './highlight';

afterEach(cleanup);

describe('code highlighting', () => {
  it.each([
    ['python', 'def f(x):\n    return "s"', ['hljs-keyword', 'hljs-string']],
    ['sh', 'echo "$HOME" # note', ['hljs-built_in', 'hljs-comment']],
    ['TS', 'const n: number = 1', ['hljs-keyword', 'hljs-number']],
  ])('colours %s by its language', (lang, code, classes) => {
    const html = highlightWith(hljs, lang, code)!;
    for (const c of classes) expect(html).toContain(`class="${c}"`);
  });

  it.each([
    ['no language', '', 'x'],
    ['an unknown language', 'klingon', 'x'],
    ['an oversized box', 'python', 'x = 1\n'.repeat(20_000)],
  ])('leaves %s plain', (_name, lang, code) => {
    expect(highlightWith(hljs, lang, code)).toBeNull();
  });

  it('escapes the code it colours, so markup in it stays text', () => {
    const html = highlightWith(hljs, 'html', '<img src=x onerror="alert(1)">')!;
    const box = document.createElement('div');
    box.innerHTML = html;
    expect(box.querySelector('img')).toBeNull();
    expect(box.textContent).toBe('<img src=x onerror="alert(1)">');
  });

  it('colours a finished box once loaded and keeps a streaming one plain', async () => {
    const done = render(<CodeBox lang="python" code={'print("hi")'} open={false} />);
    await waitFor(() => expect(done.container.querySelector('code.hljs .hljs-string')).not.toBeNull());
    expect(done.container.querySelector('code')!.textContent).toBe('print("hi")');
    const streaming = render(<CodeBox lang="python" code={'print("hi'} open={true} />);
    await new Promise((r) => setTimeout(r, 50));
    expect(streaming.container.querySelector('.hljs')).toBeNull();
  });
});
