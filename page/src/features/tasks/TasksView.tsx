// The tasks view: run slots, the full list, and pin / archive / delete from a row's menu.
import { useCallback, useEffect, useState } from 'react';
import { useStore } from '../../ui/store';
import { toast } from '../../ui/windowEvents';
import { relativeTime, statusLabel, type TaskCard } from '../../engine';
import { Icon } from '../../ui/icons';
import { drop, lift, shatterRow } from './effects';
import { TaskMenu } from './TaskMenu';
import { SchedulesPanel } from './SchedulesPanel';
import { boardCounts, listedTasks, SLOT_COUNT, slotCards } from './taskOrder';
import '../views.css';

const rowEl = (id: string) => document.querySelector<HTMLElement>(`[data-task-id="${CSS.escape(id)}"]`);

function useNow(): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(t);
  }, []);
  return now;
}

const ended = (state: string) => state === 'failed' || state === 'cancelled';

export function TasksView() {
  const { state, dispatch } = useStore();
  const now = useNow();
  const [showArchived, setShowArchived] = useState(false);
  const [menu, setMenu] = useState<{ card: TaskCard; x: number; y: number } | null>(null);
  const counts = boardCounts(state.tasks);
  const slots = slotCards(state.tasks);
  const archived = state.tasks.filter((t) => t.archived).length;
  const list = listedTasks(state.tasks, showArchived);
  const closeMenu = useCallback(() => setMenu(null), []);

  const unpin = (card: TaskCard) => {
    drop(rowEl(card.id));
    dispatch({ type: 'task_pin', id: card.id, pinned: false });
    toast('已取消置顶');
  };
  const pin = (card: TaskCard) => {
    setMenu(null);
    if (card.pinned) return unpin(card);
    lift(rowEl(card.id), () => dispatch({ type: 'task_pin', id: card.id, pinned: true }));
    toast('已置顶任务');
  };
  const archive = (card: TaskCard) => {
    setMenu(null);
    shatterRow(rowEl(card.id), () => dispatch({ type: 'task_archive', id: card.id, archived: true }));
  };
  const remove = (card: TaskCard) => {
    setMenu(null);
    shatterRow(rowEl(card.id), () => dispatch({ type: 'task_delete', id: card.id }));
  };

  return (
    <div className="board">
      <header className="board__head">
        <div>
          <h1>任务</h1>
          <p className="board__sub">
            {counts.active} 活跃 · {counts.completed} 已完成
          </p>
        </div>
        <div className="board__actions">
          <span className="slot-meter">
            <span className={`pulse-dot${counts.running ? '' : ' pulse-dot--idle'}`} />
            运行中 {counts.running} / {SLOT_COUNT}
          </span>
          <button type="button" className="btn btn--primary" onClick={() => dispatch({ type: 'new_conversation' })}>
            <Icon.plus size={14} />
            新任务
          </button>
        </div>
      </header>

      <div className="slots">
        {slots.map((card, k) => (
          <div key={k} className={`slot${card ? ' slot--busy' : ''}`}>
            <span className="slot__label">SLOT {k + 1}</span>
            {card ? (
              <>
                <span className="slot__title" title={card.title}>
                  {card.title}
                </span>
                <span className={`status-chip status-chip--${card.state}`}>{statusLabel(card.state)}</span>
              </>
            ) : (
              <span className="slot__idle">空闲</span>
            )}
          </div>
        ))}
      </div>

      <SchedulesPanel />

      <div className="board__list-head">
        <h2>全部任务</h2>
        {archived > 0 && (
          <button type="button" className="btn btn--sm btn--ghost" onClick={() => setShowArchived((v) => !v)}>
            {showArchived ? '隐藏归档' : `查看归档 (${archived})`}
          </button>
        )}
      </div>
      {list.length === 0 ? (
        <div className="board__empty">还没有任务。下达第一个目标即可开始。</div>
      ) : (
        <div className="task-list">
          {list.map((t) => (
            <div
              key={t.id}
              data-task-id={t.id}
              className={`task-row${t.archived ? ' task-row--archived' : ''}`}
              onContextMenu={(e) => {
                e.preventDefault();
                setMenu({ card: t, x: e.clientX, y: e.clientY });
              }}
            >
              <span className={`status-chip status-chip--${t.state}`}>{statusLabel(t.state)}</span>
              <div className="task-row__main">
                <div className="task-row__title">
                  {t.pinned && (
                    <button type="button" className="task-row__pin" title="点击取消置顶" onClick={() => unpin(t)}>
                      <Icon.pin size={13} />
                    </button>
                  )}
                  <span>{t.title}</span>
                </div>
                <div className="task-row__meta">
                  {t.agentRole ? `${t.agentRole} · ` : ''}
                  {relativeTime(t.createdAt, now)}
                </div>
              </div>
              <div className="task-row__progress">
                <span className="bar bar--thin">
                  <span
                    className={`bar__fill${ended(t.state) ? ` bar__fill--${t.state}` : ''}`}
                    style={{ width: `${Math.round(t.progress * 100)}%` }}
                  />
                </span>
                {/* A run that failed or was stopped did not reach its goal, however far it got. */}
                <span className="task-row__pct">{ended(t.state) ? statusLabel(t.state) : `${Math.round(t.progress * 100)}%`}</span>
              </div>
            </div>
          ))}
        </div>
      )}
      {menu && (
        <TaskMenu
          card={menu.card}
          x={menu.x}
          y={menu.y}
          onClose={closeMenu}
          onPin={() => pin(menu.card)}
          onArchive={() => archive(menu.card)}
          onDelete={() => remove(menu.card)}
        />
      )}
    </div>
  );
}
