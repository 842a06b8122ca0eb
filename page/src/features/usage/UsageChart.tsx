// The official usage chart: one lane per model, a lane of running cost, hover details.
import { useState, type MouseEvent as ReactMouseEvent } from 'react';
import { axisIndexes, chartX, smoothPath, type OfficialChart } from './chart';
import { grouped } from '../../ui/numbers';

const W = 560;
const LANE = 44;
const AXIS = 18;
const COST_COLOR = '#f59e0b';

function nearestIndex(e: ReactMouseEvent<SVGSVGElement>, count: number): number {
  const r = e.currentTarget.getBoundingClientRect();
  const x = ((e.clientX - r.left) / Math.max(1, r.width)) * W;
  const k = Math.round(((x - 8) * Math.max(1, count - 1)) / 544);
  return Math.min(count - 1, Math.max(0, k));
}

function lanePath(values: number[], top: number): string {
  const max = Math.max(...values, 0) || 1;
  return smoothPath(values.map((v, i) => ({ x: chartX(i, values.length), y: top + 36 - (v / max) * 24 })));
}

function laneY(values: number[], i: number, top: number): number {
  const max = Math.max(...values, 0) || 1;
  return top + 36 - (values[i] / max) * 24;
}

export function UsageChart({ chart }: { chart: OfficialChart }) {
  const [hover, setHover] = useState<number | null>(null);
  const count = chart.labels.length;
  const running: number[] = [];
  chart.cost.reduce((sum, c, i) => (running[i] = sum + c), 0);
  const total = running[running.length - 1] ?? 0;
  const costTop = chart.series.length * LANE;
  const height = costTop + LANE + AXIS;
  return (
    <div className="usage-chart">
      <svg
        viewBox={`0 0 ${W} ${height}`}
        width="100%"
        role="img"
        aria-label="用量曲线"
        onMouseMove={(e) => count > 0 && setHover(nearestIndex(e, count))}
        onMouseLeave={() => setHover(null)}
      >
        {chart.series.map((s, k) => (
          <g key={s.model} className="usage-chart__lane">
            <text x={8} y={k * LANE + 10} className="usage-chart__name" fill={s.color}>{s.model}</text>
            <line x1={8} x2={552} y1={k * LANE + 36} y2={k * LANE + 36} className="usage-chart__base" />
            <path d={lanePath(s.values, k * LANE)} fill="none" stroke={s.color} strokeWidth={1.6} />
          </g>
        ))}
        <g className="usage-chart__lane">
          <text x={8} y={costTop + 10} className="usage-chart__name" fill={COST_COLOR}>累计费用 ¥{total.toFixed(2)}</text>
          <line x1={8} x2={552} y1={costTop + 36} y2={costTop + 36} className="usage-chart__base" />
          <path d={lanePath(running, costTop)} fill="none" stroke={COST_COLOR} strokeWidth={1.6} />
        </g>
        {axisIndexes(count).map((i) => (
          <text
            key={i}
            x={chartX(i, count)}
            y={height - 4}
            className="usage-chart__axis"
            textAnchor={i === 0 ? 'start' : i === count - 1 ? 'end' : 'middle'}
          >
            {chart.labels[i]}
          </text>
        ))}
        {hover !== null && (
          <g className="usage-chart__hover">
            <line x1={chartX(hover, count)} x2={chartX(hover, count)} y1={0} y2={height - AXIS} strokeDasharray="3 3" />
            {chart.series.map((s, k) => (
              <circle key={s.model} cx={chartX(hover, count)} cy={laneY(s.values, hover, k * LANE)} r={3} fill={s.color} />
            ))}
            <circle cx={chartX(hover, count)} cy={laneY(running, hover, costTop)} r={3} fill={COST_COLOR} />
          </g>
        )}
      </svg>
      {hover !== null && (
        <div className="usage-chart__tip" style={{ left: `${(chartX(hover, count) / W) * 100}%` }}>
          <div className="usage-chart__tip-label">{chart.labels[hover]}</div>
          {chart.series.map((s) => (
            <div key={s.model}>
              <i style={{ background: s.color }} />
              {s.model}：{grouped(s.values[hover])} tok
            </div>
          ))}
          <div>
            {chart.mode === 'five' ? '当段费用' : '当日费用'}：¥{chart.cost[hover].toFixed(3)}
          </div>
        </div>
      )}
    </div>
  );
}
