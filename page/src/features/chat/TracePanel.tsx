// The steps of a turn above its answer, and the streamed reasoning.
import { memo, useEffect, useState } from 'react';
import type { TraceItem } from '../../engine';
import { clockTime, elapsed, reasoningSummary, TRACE_KIND_LABELS, traceLabel, visibleTrace } from './trace';

function useSecondTick(active: boolean): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (!active) return;
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [active]);
  return now;
}

export const TracePanel = memo(function TracePanel({ trace, streaming }: { trace: TraceItem[]; streaming: boolean }) {
  // Open while the work happens; a finished answer leads with its result and keeps its steps
  // one click away, unless the user opened or closed them themselves.
  const [chosen, setChosen] = useState<boolean | null>(null);
  const open = chosen ?? streaming;
  const setOpen = (next: boolean) => setChosen(next);
  const now = useSecondTick(streaming);
  const { items, folded } = visibleTrace(trace, streaming);
  const first = trace[0]?.at;
  return (
    <div className={`trace${streaming ? ' trace--live' : ''}`}>
      <button className="trace__head" onClick={() => setOpen(!open)} aria-expanded={open}>
        <span className="trace__caret">{open ? '▾' : '▸'}</span>
        <span className="trace__title">Agent Trace</span>
        <span className="trace__meta">
          {streaming && first ? `${elapsed(now - first)} · ` : ''}
          {items.length + folded} 步
        </span>
      </button>
      {open && (
        <ol className="trace__list">
          {folded > 0 && <li className="trace__folded">… 已折叠早期 {folded} 条步骤</li>}
          {items.map((t, i) => (
            <li key={folded + i} className={`trace__item trace__item--${t.kind}`}>
              <span className="trace__kind">{TRACE_KIND_LABELS[t.kind] ?? t.kind}</span>
              <span className="trace__label" title={traceLabel(t.label) === t.label ? undefined : t.label}>
                {traceLabel(t.label)}
                {t.detail && <span className="trace__detail">{t.detail}</span>}
              </span>
              {t.at ? <span className="trace__time">{clockTime(t.at)}</span> : null}
            </li>
          ))}
        </ol>
      )}
    </div>
  );
});

export function Reasoning({ reasoning, thinking }: { reasoning: string; thinking: boolean }) {
  const [open, setOpen] = useState(thinking);
  useEffect(() => setOpen(thinking), [thinking]);
  return (
    <details className="reasoning" open={open} onToggle={(e) => setOpen((e.target as HTMLDetailsElement).open)}>
      <summary>{reasoningSummary(reasoning, thinking)}</summary>
      <div className="reasoning__body">{reasoning}</div>
    </details>
  );
}
