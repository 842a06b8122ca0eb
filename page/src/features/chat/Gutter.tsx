// One tick per turn at the conversation's left edge: hover for a tip, click to jump, drag a tick
// into the composer to let the model recall that turn.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import type { Message } from '../../engine';
import { emit } from '../../ui/windowEvents';

const DRAG_START_PX = 6;
const CLICK_MUTE_MS = 80;
const DOCK_REACH_PX = 60;

interface Ghost {
  x: number;
  y: number;
  docked: boolean;
}

function composerBox(): DOMRect | null {
  return document.querySelector('.composer')?.getBoundingClientRect() ?? null;
}

function overComposer(x: number, y: number): DOMRect | null {
  const r = composerBox();
  if (!r) return null;
  return x >= r.left && x <= r.right && y >= r.top - DOCK_REACH_PX && y <= r.bottom ? r : null;
}

export function Gutter(props: { turns: Message[]; activeId: string | null; onJump: (id: string) => void }) {
  const [hover, setHover] = useState<number | null>(null);
  const [ghost, setGhost] = useState<Ghost | null>(null);
  const press = useRef<{ x: number; y: number; id: string; dragging: boolean } | null>(null);
  const mutedUntil = useRef(0);

  useEffect(() => () => document.body.classList.remove('dragging-recall'), []);

  const onDown = (e: ReactPointerEvent, id: string) => {
    if (e.button !== 0) return;
    press.current = { x: e.clientX, y: e.clientY, id, dragging: false };
    (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
  };
  const onMove = (e: ReactPointerEvent) => {
    const p = press.current;
    if (!p) return;
    if (!p.dragging && Math.abs(e.clientX - p.x) + Math.abs(e.clientY - p.y) < DRAG_START_PX) return;
    p.dragging = true;
    document.body.classList.add('dragging-recall');
    const dock = overComposer(e.clientX, e.clientY);
    setGhost(
      dock
        ? { x: dock.left + dock.width / 2 - 72, y: dock.top - 52, docked: true }
        : { x: e.clientX + 14, y: e.clientY + 10, docked: false },
    );
  };
  const onUp = (e: ReactPointerEvent) => {
    const p = press.current;
    press.current = null;
    if (!p?.dragging) return;
    document.body.classList.remove('dragging-recall');
    setGhost(null);
    mutedUntil.current = Date.now() + CLICK_MUTE_MS;
    if (overComposer(e.clientX, e.clientY)) emit('quv-recall-add', { id: p.id });
  };

  return (
    <div className="gutter" onMouseLeave={() => setHover(null)}>
      {props.turns.map((m, i) => {
        const near = hover !== null && Math.abs(hover - i) <= 1;
        return (
          <button
            key={m.id}
            className={`gutter__tick${m.id === props.activeId ? ' gutter__tick--active' : ''}${near ? ' gutter__tick--near' : ''}`}
            title="点击跳转该轮 · 按住拖入输入框可让模型回忆该轮对话"
            aria-label={`第 ${i + 1} 轮`}
            onMouseEnter={() => setHover(i)}
            onPointerDown={(e) => onDown(e, m.id)}
            onPointerMove={onMove}
            onPointerUp={onUp}
            onPointerCancel={() => {
              press.current = null;
              setGhost(null);
            }}
            onClick={() => {
              if (Date.now() < mutedUntil.current) return;
              props.onJump(m.id);
            }}
          >
            {hover === i && !ghost && (
              <span className="gutter__tip">
                第 {i + 1} 轮 · {m.text.slice(0, 30) || '（无文本）'}
              </span>
            )}
          </button>
        );
      })}
      {ghost && (
        <div className={`recall-ghost${ghost.docked ? ' recall-ghost--docked' : ''}`} style={{ left: ghost.x, top: ghost.y }}>
          <span className="recall-ghost__badge">TXT</span>
          对话回忆
        </div>
      )}
    </div>
  );
}
