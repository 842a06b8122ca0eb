// @vitest-environment jsdom
import { cleanup, render, waitFor } from '@testing-library/react';
import { useRef } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { OPEN_TAIL, useRevealFrom } from './useRevealFrom';

const ROW_PX = 100;

/** A scroller whose content is ROW_PX per shown message, like a column of equal messages. */
function Column({ id, count }: { id: string; count: number }) {
  const scroller = useRef<HTMLDivElement>(null);
  const from = useRevealFrom(id, count, scroller);
  return (
    <div
      data-testid="scroller"
      ref={(el) => {
        scroller.current = el;
        if (el && !Object.getOwnPropertyDescriptor(el, 'scrollHeight')) {
          Object.defineProperty(el, 'scrollHeight', { get: () => el.children.length * ROW_PX });
        }
      }}
    >
      {Array.from({ length: count }, (_, i) => i >= from && <p key={i}>{`${id}-${i}`}</p>)}
    </div>
  );
}

const shown = (view: ReturnType<typeof render>) => [...view.container.querySelectorAll('p')].map((p) => p.textContent);
const range = (id: string, from: number, to: number) => Array.from({ length: to - from }, (_, k) => `${id}-${from + k}`);

afterEach(cleanup);

describe('opening a long conversation', () => {
  it('shows the latest messages first, then every earlier one in order, keeping the distance from the bottom', async () => {
    const view = render(<Column id="a" count={150} />);
    expect(shown(view)).toEqual(range('a', 150 - OPEN_TAIL, 150));
    const el = view.getByTestId('scroller');
    el.scrollTop = OPEN_TAIL * ROW_PX - 300;

    await waitFor(() => expect(shown(view)).toEqual(range('a', 0, 150)));
    expect(el.scrollTop).toBe(150 * ROW_PX - 300);
  });

  it('starts again from the tail for another conversation, and never hides the latest after a truncation', async () => {
    const view = render(<Column id="a" count={120} />);
    await waitFor(() => expect(shown(view)).toHaveLength(120));

    view.rerender(<Column id="b" count={90} />);
    expect(shown(view)).toEqual(range('b', 90 - OPEN_TAIL, 90));
    // Truncated before the earlier messages came in: the latest that remain are still shown.
    view.rerender(<Column id="b" count={30} />);
    expect(shown(view)).toEqual(range('b', 30 - OPEN_TAIL, 30));
    await waitFor(() => expect(shown(view)).toEqual(range('b', 0, 30)));
  });
});
