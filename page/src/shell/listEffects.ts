// Sidebar item animations: a pinned item rises to the top of the list; an archived or deleted
// item breaks into six pieces that fall away before the action is dispatched.

const PIN_MS = 600;
const PIECE_MS = 540;
const PIECES_DONE_MS = 700;
const COLS = 3;
const ROWS = 2;

function onScreen(el: HTMLElement | null): el is HTMLElement {
  if (!el || !el.isConnected) return false;
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0 && r.bottom > 0 && r.top < window.innerHeight;
}

export function risePinned(item: HTMLElement | null, listTop: number, then: () => void): void {
  if (!onScreen(item) || typeof item.animate !== 'function') {
    then();
    return;
  }
  const distance = item.getBoundingClientRect().top - listTop;
  const anim = item.animate(
    [
      { transform: 'translateY(0)', boxShadow: 'none', zIndex: 2 },
      { transform: `translateY(${-distance}px)`, boxShadow: 'var(--shadow-md)', zIndex: 2 },
    ],
    { duration: PIN_MS, easing: 'cubic-bezier(0.34, 1.56, 0.64, 1)' },
  );
  anim.onfinish = then;
  anim.oncancel = then;
}

/** Hides the item behind six falling pieces of it; `then` runs once the pieces are gone. */
export function shatter(item: HTMLElement | null, then: () => void): void {
  if (!onScreen(item) || typeof item.animate !== 'function') {
    then();
    return;
  }
  const rect = item.getBoundingClientRect();
  const layer = document.createElement('div');
  layer.className = 'shatter-layer';
  document.body.appendChild(layer);
  for (let row = 0; row < ROWS; row++) {
    for (let col = 0; col < COLS; col++) {
      const piece = item.cloneNode(true) as HTMLElement;
      piece.classList.add('shatter-piece');
      Object.assign(piece.style, {
        position: 'fixed',
        left: `${rect.left}px`,
        top: `${rect.top}px`,
        width: `${rect.width}px`,
        height: `${rect.height}px`,
        margin: '0',
        clipPath: `inset(${(row / ROWS) * 100}% ${((COLS - col - 1) / COLS) * 100}% ${((ROWS - row - 1) / ROWS) * 100}% ${(col / COLS) * 100}%)`,
      });
      layer.appendChild(piece);
      const fall = 46 + Math.random() * 54;
      const turn = (Math.random() * 2 - 1) * 13;
      piece.animate(
        [
          { transform: 'translate(0, 0) rotate(0deg)', opacity: 1 },
          { transform: `translate(${(col - 1) * 8}px, ${fall}px) rotate(${turn}deg)`, opacity: 0 },
        ],
        { duration: PIECE_MS, delay: (col + row) * 45, easing: 'cubic-bezier(0.5, 0, 0.9, 0.6)', fill: 'forwards' },
      );
    }
  }
  item.style.visibility = 'hidden';
  setTimeout(() => {
    layer.remove();
    then();
  }, PIECES_DONE_MS);
}
