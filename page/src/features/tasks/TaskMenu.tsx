// The right-click menu of a task row, with the two-click delete.
import { useEffect, useRef, useState } from 'react';
import type { TaskCard } from '../../engine';

const CLOSE_MS = 150;

export function TaskMenu(props: {
  card: TaskCard;
  x: number;
  y: number;
  onClose: () => void;
  onPin: () => void;
  onArchive: () => void;
  onDelete: () => void;
}) {
  const { onClose } = props;
  const [confirming, setConfirming] = useState(false);
  const [closing, setClosing] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const close = () => {
      setClosing(true);
      setTimeout(onClose, CLOSE_MS);
    };
    const onDown = (e: PointerEvent) => {
      if (!ref.current?.contains(e.target as Node)) close();
    };
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && close();
    window.addEventListener('pointerdown', onDown, true);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('pointerdown', onDown, true);
      window.removeEventListener('keydown', onKey);
    };
  }, [onClose]);
  const x = Math.min(props.x, window.innerWidth - 190);
  const y = Math.min(props.y, window.innerHeight - 130);
  return (
    <div ref={ref} className={`ctx-menu${closing ? ' ctx-menu--closing' : ''}`} style={{ left: x, top: y }} role="menu">
      <button role="menuitem" onClick={props.onPin}>{props.card.pinned ? '取消置顶' : '置顶'}</button>
      <button role="menuitem" onClick={props.onArchive}>归档</button>
      <button role="menuitem" className="ctx-menu__danger" onClick={() => (confirming ? props.onDelete() : setConfirming(true))}>
        {confirming ? '确认删除？再点一次' : '删除'}
      </button>
    </div>
  );
}
