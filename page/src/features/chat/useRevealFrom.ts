// A long conversation opens with its latest messages: building every earlier message (each answer
// with its code boxes) before the first frame made opening cost the whole conversation. The
// earlier ones follow in chunks once the latest are on screen, each chunk its own short task, and
// the view keeps its distance from the bottom while they are put in above it.
import { startTransition, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';

/** Enough to fill a tall window with short messages. */
export const OPEN_TAIL = 20;
const REVEAL_CHUNK = 40;

/** The index of the first message to show of a conversation with `count` messages. */
export function useRevealFrom(key: string | undefined, count: number, scroller: RefObject<HTMLElement | null>): number {
  const tail = Math.max(0, count - OPEN_TAIL);
  const [shown, setShown] = useState({ key, from: tail });
  // Another conversation starts again from its tail (adjusted while rendering, so the first frame
  // of the new conversation already is the short one).
  let current = shown;
  if (shown.key !== key) {
    current = { key, from: tail };
    setShown(current);
  }
  const from = Math.min(current.from, tail);
  const gap = useRef<number | null>(null);

  useEffect(() => {
    if (from === 0) return;
    // After the next frame has been drawn: the shown messages are painted before more are built.
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => {
        const el = scroller.current;
        gap.current = el ? el.scrollHeight - el.scrollTop : null;
        startTransition(() => setShown({ key, from: Math.max(0, from - REVEAL_CHUNK) }));
      }, 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [key, from, scroller]);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (el && gap.current !== null) el.scrollTop = el.scrollHeight - gap.current;
    gap.current = null;
  }, [from, scroller]);

  return from;
}
