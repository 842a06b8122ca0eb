// The conversation's live task plan.
import { useState } from 'react';
import { ACTIVE_STATES, type TaskPlan } from '../../engine';

function mark(state: string): string {
  if (state === 'completed') return '✓';
  if (state === 'running') return '◐';
  if (state === 'cancelled') return '■';
  if (state === 'failed' || state === 'blocked') return '×';
  return '○';
}

export function TaskPlanCard({ plan }: { plan: TaskPlan }) {
  const [open, setOpen] = useState(true);
  const done = plan.tasks.filter((t) => t.state === 'completed').length;
  const failed = plan.tasks.some((t) => t.state === 'failed');
  const stopped = plan.tasks.some((t) => t.state === 'cancelled');
  const working = plan.tasks.some((t) => (ACTIVE_STATES as readonly string[]).includes(t.state));
  return (
    <div className="plan-card">
      <button className="plan-card__head" onClick={() => setOpen(!open)} aria-expanded={open}>
        <span className="plan-card__title">任务单</span>
        <span className="plan-card__progress">
          {done}/{plan.tasks.length}
          {failed ? ' · 有失败' : ''}
          {stopped ? ' · 已停止' : ''}
        </span>
        {working && <span className="pulse-dot" aria-hidden="true" />}
        <span className="plan-card__fold">{open ? '▾' : '▸'}</span>
      </button>
      {open && (
        <ul className="plan-card__tasks">
          {plan.tasks.map((t) => (
            <li key={t.id} className={`plan-task plan-task--${t.state}`}>
              <span className="plan-task__mark">{mark(t.state)}</span>
              {t.title}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
