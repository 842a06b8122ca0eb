// A chip that opens a list below it; a press outside closes the list.
import { useEffect, useRef, useState, type ReactNode } from 'react';

export function Dropdown(props: {
  className?: string;
  chip: ReactNode;
  chipClass?: string;
  title?: string;
  align?: 'left' | 'right';
  up?: boolean;
  children: (close: () => void) => ReactNode;
}) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      if (!ref.current?.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setOpen(false);
    window.addEventListener('pointerdown', onDown, true);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('pointerdown', onDown, true);
      window.removeEventListener('keydown', onKey);
    };
  }, [open]);
  return (
    <div className={`dropdown ${props.className ?? ''}`} ref={ref}>
      <button
        className={`chip ${props.chipClass ?? ''}${open ? ' chip--open' : ''}`}
        title={props.title}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        {props.chip}
      </button>
      {open && (
        <div className={`dropdown__list dropdown__list--${props.align ?? 'left'}${props.up ? ' dropdown__list--up' : ''}`} role="listbox">
          {props.children(() => setOpen(false))}
        </div>
      )}
    </div>
  );
}
