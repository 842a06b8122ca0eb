// @vitest-environment jsdom
import { cleanup, render, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { parseBlocks } from './blocks';
import { parseInline } from './inline';
import { Markdown } from './Markdown';

afterEach(cleanup);

describe('math and task lists in the answer dialect', () => {
  it.each([
    ['display math on one line', '$$E = mc^2$$', [{ type: 'math', tex: 'E = mc^2' }]],
    [
      'display math between two $$ lines',
      '前\n$$\n\\frac{a}{b}\n$$\n后',
      [
        { type: 'paragraph', text: '前' },
        { type: 'math', tex: '\\frac{a}{b}' },
        { type: 'paragraph', text: '后' },
      ],
    ],
    ['an unclosed display block runs to the end while streaming', '$$\n\\sum_i', [{ type: 'math', tex: '\\sum_i' }]],
    [
      'escaped breaks split the text but not a command inside math',
      '公式\\n$$\\nabla \\neq 0$$',
      [
        { type: 'paragraph', text: '公式' },
        { type: 'math', tex: '\\nabla \\neq 0' },
      ],
    ],
  ])('blocks: %s', (_name, source, blocks) => {
    expect(parseBlocks(source)).toEqual(blocks);
  });

  it.each([
    [
      'inline math',
      '设 $x_1 + y$ 为和',
      [
        { type: 'text', text: '设 ' },
        { type: 'math', text: 'x_1 + y' },
        { type: 'text', text: ' 为和' },
      ],
    ],
    ['prices stay text', '花了 $5 或 $10', [{ type: 'text', text: '花了 $5 或 $10' }]],
    ['a spaced dollar is no math', '$ x $', [{ type: 'text', text: '$ x $' }]],
    ['math inside code stays code', '`$x$`', [{ type: 'code', text: '$x$' }]],
  ])('inline: %s', (_name, text, spans) => {
    expect(parseInline(text)).toEqual(spans);
  });

  it('sets math with KaTeX once loaded, and shows bad TeX as its source', async () => {
    const view = render(<Markdown text={'行内 $a^2$ 与\n\n$$\\frac{1}{2}$$\n\n坏的 $\\frac{1$'} />);
    await waitFor(() => expect(view.container.querySelectorAll('.katex')).toHaveLength(2));
    expect(view.container.querySelector('.md-math--display .katex-display')).not.toBeNull();
    expect(view.container.querySelector('.md-math--raw')?.textContent).toBe('$\\frac{1$');
  });

  it('renders task items as ticked or open boxes the reader cannot change', () => {
    const view = render(<Markdown text={'- [x] 备份\n- [ ] 清理\n- 普通'} />);
    const boxes = [...view.container.querySelectorAll<HTMLInputElement>('li input[type=checkbox]')];
    expect(boxes.map((b) => [b.checked, b.disabled])).toEqual([
      [true, true],
      [false, true],
    ]);
    expect([...view.container.querySelectorAll('li')].map((li) => li.textContent)).toEqual(['备份', '清理', '普通']);
  });
});
