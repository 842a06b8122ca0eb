// The chart of the local usage log: one line per model over the whole log.
import { useState, type MouseEvent as ReactMouseEvent } from 'react';
import type { UsageLogEntry } from '../../engine';
import { localChart } from './chart';
import { grouped } from '../../ui/numbers';

function when(ms: number): string {
  return new Date(ms).toLocaleString('zh-CN', { hour12: false });
}

export function LocalChart({ log }: { log: readonly UsageLogEntry[] }) {
  const [hover, setHover] = useState<number | null>(null);
  const chart = localChart(log);
  if (!chart) return <p className="usage-hint">对话后自动积累（官方模型按服务端报账计入 tokens 与费用）</p>;
  const pick = (e: ReactMouseEvent<SVGSVGElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    const x = ((e.clientX - r.left) / Math.max(1, r.width)) * 560;
    setHover(Math.min(log.length - 1, Math.max(0, Math.round(((x - 4) / 552) * (log.length - 1)))));
  };
  const entry = hover !== null ? log[hover] : null;
  return (
    <div className="local-chart">
      <svg viewBox="0 0 560 130" width="100%" role="img" aria-label="本机用量曲线" onMouseMove={pick} onMouseLeave={() => setHover(null)}>
        {[0.25, 0.5, 0.75].map((f) => (
          <line key={f} x1={4} x2={556} y1={Math.round(124 - f * 108)} y2={Math.round(124 - f * 108)} className="local-chart__guide" strokeDasharray="3 4" />
        ))}
        {chart.lines.map((line) => {
          const active = entry ? entry.model === line.model : null;
          return (
            <polyline
              key={line.model}
              points={line.points.map((p) => `${p.x},${p.y}`).join(' ')}
              fill="none"
              stroke={line.color}
              strokeWidth={active ? 2.6 : 1.6}
              opacity={active === false ? 0.25 : 1}
              strokeLinejoin="round"
            />
          );
        })}
        {entry &&
          chart.lines
            .flatMap((l) => l.points.filter((p) => p.index === hover).map((p) => ({ ...p, color: l.color })))
            .map((p) => <circle key={p.index} cx={p.x} cy={p.y} r={3.2} fill={p.color} />)}
      </svg>
      {entry && (
        <div className="local-chart__tip">
          <b>{entry.model}</b> {grouped(entry.tokens)} tok · ¥{(entry.feeCents / 100).toFixed(3)}
          <span>{when(entry.t)}</span>
        </div>
      )}
      <div className="local-chart__legend">
        {chart.lines.map((l) => (
          <span key={l.model}>
            <i style={{ background: l.color }} />
            {l.model}
          </span>
        ))}
      </div>
    </div>
  );
}
