// The right-click menu of a sidebar conversation, with the two-click delete.
import { useEffect, useRef, useState } from 'react';
import type { Conversation } from '../engine';
import type { ExportFormat } from '../features/chat/export/exportConversations';

export interface MenuTarget {
  conv: Conversation;
  x: number;
  y: number;
}

const CLOSE_MS = 150;

export function ConversationMenu(props: {
  target: MenuTarget;
  onClose: () => void;
  onPin: (c: Conversation) => void;
  onArchive: (c: Conversation) => void;
  onDelete: (c: Conversation) => void;
  onRename: (c: Conversation) => void;
  onExport: (c: Conversation, format: ExportFormat) => void;
}) {
  const { target, onClose } = props;
  const { conv } = target;
  const [confirming, setConfirming] = useState(false);
  const [closing, setClosing] = useState(false);
  const ref = useRef<HTMLDivElement>(null);

  const close = () => {
    setClosing(true);
    setTimeout(onClose, CLOSE_MS);
  };

  useEffect(() => {
    const onDown = (e: PointerEvent) => {
      if (!ref.current?.contains(e.target as Node)) close();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
    };
    window.addEventListener('pointerdown', onDown, true);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('pointerdown', onDown, true);
      window.removeEventListener('keydown', onKey);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const x = Math.min(target.x, window.innerWidth - 180);
  const y = Math.min(target.y, window.innerHeight - 230);
  const act = (fn: () => void) => {
    onClose();
    fn();
  };
  return (
    <div ref={ref} className={`ctx-menu${closing ? ' ctx-menu--closing' : ''}`} style={{ left: x, top: y }} role="menu">
      <button role="menuitem" onClick={() => act(() => props.onPin(conv))}>
        {conv.pinned ? '取消置顶' : '置顶'}
      </button>
      <button role="menuitem" onClick={() => act(() => props.onRename(conv))}>
        重命名
      </button>
      <button role="menuitem" onClick={() => act(() => props.onExport(conv, 'md'))}>
        导出为 Markdown
      </button>
      <button role="menuitem" onClick={() => act(() => props.onExport(conv, 'html'))}>
        导出为 HTML
      </button>
      <button role="menuitem" onClick={() => act(() => props.onArchive(conv))}>
        {conv.archived ? '取消归档' : '归档'}
      </button>
      <button
        role="menuitem"
        className="ctx-menu__danger"
        onClick={() => (confirming ? act(() => props.onDelete(conv)) : setConfirming(true))}
      >
        {confirming ? '确认删除？再点一次' : '删除'}
      </button>
    </div>
  );
}
