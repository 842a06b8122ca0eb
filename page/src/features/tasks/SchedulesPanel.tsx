// The task board's "定时任务": the schedules, the agent's proposals waiting for a yes, and a form
// for a new one.
import { useState, useSyncExternalStore } from 'react';
import { useEngine, useStore } from '../../ui/store';
import { nextDue, parseClock, ruleText, slotText, type Schedule, type TimeRule } from '../../engine';

type Kind = TimeRule['kind'];
const KINDS: { kind: Kind; label: string }[] = [
  { kind: 'daily', label: '每天' },
  { kind: 'weekly', label: '每周' },
  { kind: 'hourly', label: '每隔 N 小时' },
  { kind: 'once', label: '一次' },
];
const DAYS = ['日', '一', '二', '三', '四', '五', '六'];

function buildRule(kind: Kind, time: string, days: number[], hours: number, onceAt: string, now: number): TimeRule | null {
  if (kind === 'once') {
    const at = Date.parse(onceAt);
    return Number.isFinite(at) ? { kind, at } : null;
  }
  if (kind === 'hourly') return hours >= 1 ? { kind, hours, from: now } : null;
  if (!parseClock(time)) return null;
  if (kind === 'weekly') return days.length ? { kind, time, days } : null;
  return { kind, time };
}

/** A run waiting for a yes says so: it may be the phone that has to answer. */
function lastLine(s: Schedule, waiting: ReadonlySet<string>): string {
  if (s.current) return waiting.has(s.current.conversationId) ? '运行中 · 等待授权（桌面或已配对手机）' : '运行中';
  const r = s.lastResult;
  if (!r) return '尚未运行';
  return `上次 ${slotText(r.at)} ${r.ok ? '完成' : '未完成'}${r.late ? '（迟到）' : ''}`;
}

export function SchedulesPanel() {
  const engine = useEngine();
  const { state } = useStore();
  const waiting = new Set([state.pendingPermission, ...state.permissionQueue].flatMap((r) => (r?.cid ? [r.cid] : [])));
  const book = engine.schedules;
  const list = useSyncExternalStore(book.subscribe, book.list, book.list);
  const [open, setOpen] = useState(false);
  const [goal, setGoal] = useState('');
  const [kind, setKind] = useState<Kind>('daily');
  const [time, setTime] = useState('9:00');
  const [days, setDays] = useState<number[]>([1, 2, 3, 4, 5]);
  const [hours, setHours] = useState(1);
  const [onceAt, setOnceAt] = useState('');
  const [end, setEnd] = useState('');
  const now = Date.now();
  const rule = buildRule(kind, time, days, hours, onceAt, now);
  // The end date counts to the end of that day on the user's clock.
  const endAt = /^\d{4}-\d{2}-\d{2}$/.test(end)
    ? new Date(Number(end.slice(0, 4)), Number(end.slice(5, 7)) - 1, Number(end.slice(8, 10)), 23, 59, 59).getTime()
    : undefined;

  const create = () => {
    if (!rule || !goal.trim()) return;
    book.add({ goal, rule, ...(endAt !== undefined && Number.isFinite(endAt) ? { endAt } : {}) });
    setGoal('');
    setOpen(false);
  };

  return (
    <section className="schedules" aria-label="定时任务">
      <div className="board__list-head">
        <h2>定时任务</h2>
        <button type="button" className="btn btn--sm" onClick={() => setOpen((v) => !v)}>
          {open ? '取消' : '新建定时任务'}
        </button>
      </div>
      {open && (
        <div className="schedule-form">
          <input className="input" placeholder="目标，例如：整理昨天的下载文件夹" value={goal} onChange={(e) => setGoal(e.target.value)} />
          <select className="input" aria-label="重复" value={kind} onChange={(e) => setKind(e.target.value as Kind)}>
            {KINDS.map((k) => (
              <option key={k.kind} value={k.kind}>
                {k.label}
              </option>
            ))}
          </select>
          {(kind === 'daily' || kind === 'weekly') && (
            <input className="input" aria-label="时间" value={time} onChange={(e) => setTime(e.target.value)} />
          )}
          {kind === 'weekly' &&
            DAYS.map((d, i) => (
              <label key={d} className="schedule-form__day">
                <input
                  type="checkbox"
                  checked={days.includes(i)}
                  onChange={(e) => setDays((v) => (e.target.checked ? [...v, i] : v.filter((x) => x !== i)))}
                />
                {d}
              </label>
            ))}
          {kind === 'hourly' && (
            <input
              className="input"
              type="number"
              min={1}
              aria-label="间隔小时"
              value={hours}
              onChange={(e) => setHours(Number(e.target.value))}
            />
          )}
          {kind === 'once' && (
            <input
              className="input"
              type="datetime-local"
              aria-label="执行时间"
              value={onceAt}
              onChange={(e) => setOnceAt(e.target.value)}
            />
          )}
          {kind !== 'once' && (
            <label className="schedule-form__day">
              截止
              <input className="input" type="date" aria-label="截止日期" value={end} onChange={(e) => setEnd(e.target.value)} />
            </label>
          )}
          <button type="button" className="btn btn--primary btn--sm" disabled={!rule || !goal.trim()} onClick={create}>
            保存
          </button>
        </div>
      )}
      {list.length === 0 ? (
        <div className="board__empty">还没有定时任务。也可以在对话中说"把这个设为每天 9:00 执行"。</div>
      ) : (
        <div className="task-list">
          {list.map((s) => {
            const next = nextDue(s, now);
            return (
              <div key={s.id} className="task-row" data-schedule-id={s.id}>
                <span className={`status-chip status-chip--${s.proposed ? 'waiting' : s.enabled ? 'running' : 'cancelled'}`}>
                  {s.proposed ? '待确认' : s.enabled ? '已启用' : '已停用'}
                </span>
                <div className="task-row__main">
                  <div className="task-row__title">
                    <span>{s.goal}</span>
                  </div>
                  <div className="task-row__meta">
                    {ruleText(s.rule)}
                    {next !== null ? ` · 下次 ${slotText(next)}` : ''} · {lastLine(s, waiting)}
                  </div>
                </div>
                {s.proposed ? (
                  <>
                    <button type="button" className="btn btn--sm btn--primary" onClick={() => book.confirm(s.id)}>
                      确认
                    </button>
                    <button type="button" className="btn btn--sm btn--ghost" onClick={() => book.remove(s.id)}>
                      拒绝
                    </button>
                  </>
                ) : (
                  <>
                    <button type="button" className="btn btn--sm btn--ghost" onClick={() => book.update(s.id, { enabled: !s.enabled })}>
                      {s.enabled ? '停用' : '启用'}
                    </button>
                    <button type="button" className="btn btn--sm btn--ghost" onClick={() => book.remove(s.id)}>
                      删除
                    </button>
                  </>
                )}
              </div>
            );
          })}
        </div>
      )}
    </section>
  );
}
