// The controls every settings page is made of.
import { useEffect, useRef, useState, type CSSProperties, type ReactNode, type PointerEvent as ReactPointerEvent } from 'react';

export function Field(props: { label: ReactNode; desc?: ReactNode; children?: ReactNode; wide?: boolean }) {
  return (
    <div className={`set-field${props.wide ? ' set-field--wide' : ''}`}>
      <div className="set-field__text">
        <div className="set-field__label">{props.label}</div>
        {props.desc !== undefined && <div className="set-field__desc">{props.desc}</div>}
      </div>
      {props.children !== undefined && <div className="set-field__control">{props.children}</div>}
    </div>
  );
}

export function Note({ children }: { children: ReactNode }) {
  return <p className="set-note">{children}</p>;
}

export function Card(props: { title?: ReactNode; desc?: ReactNode; children?: ReactNode; action?: ReactNode }) {
  return (
    <section className="set-card">
      {(props.title || props.action) && (
        <div className="set-card__head">
          <div>
            {props.title && <h3>{props.title}</h3>}
            {props.desc && <p className="set-field__desc">{props.desc}</p>}
          </div>
          {props.action}
        </div>
      )}
      {props.children}
    </section>
  );
}

export function Segmented<T extends string | number>(props: {
  value: T;
  options: readonly (readonly [T, string])[];
  onChange: (v: T) => void;
  label?: string;
}) {
  return (
    <div className="segmented" role="radiogroup" aria-label={props.label}>
      {props.options.map(([v, label]) => (
        <button
          key={String(v)}
          type="button"
          role="radio"
          aria-checked={props.value === v}
          className={props.value === v ? 'on' : ''}
          onClick={() => props.onChange(v)}
        >
          {label}
        </button>
      ))}
    </div>
  );
}

export function Switch(props: { on: boolean; onChange?: (on: boolean) => void; label: string; disabled?: boolean }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={props.on}
      aria-label={props.label}
      disabled={props.disabled}
      className={`switch${props.on ? ' switch--on' : ''}`}
      onClick={() => props.onChange?.(!props.on)}
    >
      <span className="switch__knob" />
    </button>
  );
}

/** A drop-down choice: the chip shows the current label, the list marks it with " ✓". */
export function Select<T extends string | number>(props: {
  value: T;
  options: readonly (readonly [T, string])[];
  onChange: (v: T) => void;
  label?: string;
}) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      if (!ref.current?.contains(e.target as Node)) setOpen(false);
    };
    window.addEventListener('pointerdown', onDown, true);
    return () => window.removeEventListener('pointerdown', onDown, true);
  }, [open]);
  const current = props.options.find(([v]) => v === props.value)?.[1] ?? String(props.value);
  return (
    <div className="set-select" ref={ref}>
      <button type="button" className="set-select__chip" aria-label={props.label} aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <span>{current}</span>
        <svg width="12" height="12" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.6" aria-hidden="true">
          <path d="m4.5 6.5 3.5 3.5 3.5-3.5" />
        </svg>
      </button>
      {open && (
        <div className="set-select__list" role="listbox">
          {props.options.map(([v, label]) => (
            <button
              key={String(v)}
              type="button"
              role="option"
              aria-selected={v === props.value}
              className={v === props.value ? 'on' : ''}
              onClick={() => {
                setOpen(false);
                props.onChange(v);
              }}
            >
              {label}
              {v === props.value ? ' ✓' : ''}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

export function Slider(props: { value: number; onChange: (v: number) => void; label: string }) {
  const style = { '--fill': `${props.value}%` } as CSSProperties;
  return (
    <input
      className="set-slider"
      type="range"
      min={0}
      max={100}
      step={1}
      aria-label={props.label}
      value={props.value}
      style={style}
      onChange={(e) => props.onChange(Math.round(Number(e.target.value)))}
    />
  );
}

const MIN_W = 400;
const MIN_H = 300;

/** A floating window over the settings: Escape or a press outside closes it; the grip resizes it. */
export function FloatingWindow(props: { title: string; width: number; height: number; onClose: () => void; children: ReactNode }) {
  const { onClose } = props;
  const [size, setSize] = useState({ w: props.width, h: props.height });
  const drag = useRef<{ x: number; y: number; w: number; h: number } | null>(null);
  useEffect(() => {
    // Capture on the window so Escape closes this window, not the settings behind it.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      e.preventDefault();
      onClose();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [onClose]);
  const onGripDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    e.preventDefault();
    e.currentTarget.setPointerCapture(e.pointerId);
    drag.current = { x: e.clientX, y: e.clientY, w: size.w, h: size.h };
  };
  const onGripMove = (e: ReactPointerEvent) => {
    const d = drag.current;
    if (!d) return;
    setSize({
      w: Math.min(window.innerWidth - 24, Math.max(MIN_W, d.w + (e.clientX - d.x) * 2)),
      h: Math.min(window.innerHeight - 24, Math.max(MIN_H, d.h + (e.clientY - d.y) * 2)),
    });
  };
  return (
    <div className="overlay set-float-overlay" onPointerDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        className="dialog set-float"
        role="dialog"
        aria-label={props.title}
        style={{ width: `min(${size.w}px, calc(100vw - 24px))`, height: `min(${size.h}px, calc(100vh - 24px))` }}
      >
        <div className="set-float__head">
          <h2>{props.title}</h2>
          <button type="button" className="icon-btn" title="关闭（Esc）" aria-label="关闭" onClick={onClose}>
            <svg width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.6" aria-hidden="true">
              <path d="m4.5 4.5 7 7M11.5 4.5l-7 7" />
            </svg>
          </button>
        </div>
        <div className="set-float__body">{props.children}</div>
        <div
          className="set-float__grip"
          title="拖拽调整大小（横纵均可）"
          onPointerDown={onGripDown}
          onPointerMove={onGripMove}
          onPointerUp={() => (drag.current = null)}
          onPointerCancel={() => (drag.current = null)}
        />
      </div>
    </div>
  );
}
