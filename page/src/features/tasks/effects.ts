// Row animations of the task board. Each calls `then` when done, at once when the row is not
// on screen (or the browser cannot animate).

const LIFT_MS = 380;
const DROP_MS = 520;
const SHATTER_MS = 460;

function onScreen(el: HTMLElement | null): el is HTMLElement {
  if (!el || !el.isConnected || typeof el.animate !== 'function') return false;
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0 && r.bottom > 0 && r.top < window.innerHeight;
}

function play(el: HTMLElement | null, frames: Keyframe[], ms: number, then?: () => void): void {
  if (!onScreen(el)) {
    then?.();
    return;
  }
  const anim = el.animate(frames, { duration: ms, easing: 'cubic-bezier(0.2, 0.8, 0.2, 1)', fill: then ? 'forwards' : 'none' });
  if (!then) return;
  let done = false;
  const finish = () => {
    if (done) return;
    done = true;
    then();
  };
  anim.onfinish = finish;
  anim.oncancel = finish;
}

export function lift(el: HTMLElement | null, then: () => void): void {
  play(
    el,
    [
      { transform: 'translateY(0) scale(1)', boxShadow: 'none' },
      { transform: 'translateY(-6px) scale(1.015)', boxShadow: 'var(--shadow-md)', offset: 0.6 },
      { transform: 'translateY(0) scale(1)', boxShadow: 'none' },
    ],
    LIFT_MS,
    then,
  );
}

/** Unpinning dispatches at once; the drop plays on the row meanwhile. */
export function drop(el: HTMLElement | null): void {
  play(
    el,
    [
      { transform: 'translateY(-8px)', opacity: 0.6 },
      { transform: 'translateY(3px)', opacity: 1, offset: 0.7 },
      { transform: 'translateY(0)', opacity: 1 },
    ],
    DROP_MS,
  );
}

export function shatterRow(el: HTMLElement | null, then: () => void): void {
  play(
    el,
    [
      { transform: 'none', opacity: 1, filter: 'blur(0)', clipPath: 'inset(0 0 0 0)' },
      { transform: 'translateY(4px) rotate(-0.6deg) scale(0.98)', opacity: 0.7, filter: 'blur(0.5px)', clipPath: 'inset(0 0 0 0)', offset: 0.35 },
      { transform: 'translateY(26px) rotate(2deg) scale(0.92)', opacity: 0, filter: 'blur(3px)', clipPath: 'inset(10% 4% 30% 4%)' },
    ],
    SHATTER_MS,
    then,
  );
}
