// The board's groups, slots and list order.
import type { TaskCard } from '../../engine';

export const SLOT_COUNT = 5;

export function boardCounts(tasks: readonly TaskCard[]): { running: number; active: number; completed: number } {
  let running = 0;
  let active = 0;
  let completed = 0;
  for (const t of tasks) {
    if (t.archived) continue;
    if (t.state === 'running') running++;
    if (t.state === 'completed') completed++;
    else if (t.state !== 'failed' && t.state !== 'cancelled') active++;
  }
  return { running, active, completed };
}

/** The first five running cards in state order, one per slot (null = idle). */
export function slotCards(tasks: readonly TaskCard[]): (TaskCard | null)[] {
  const running = tasks.filter((t) => !t.archived && t.state === 'running');
  return Array.from({ length: SLOT_COUNT }, (_, k) => running[k] ?? null);
}

/** Pinned first; then by pin time (or creation when unpinned), newest first; then by creation. */
export function listedTasks(tasks: readonly TaskCard[], showArchived: boolean): TaskCard[] {
  const key = (t: TaskCard) => (t.pinned ? (t.pinnedAt ?? t.createdAt) : t.createdAt);
  return tasks
    .filter((t) => showArchived || !t.archived)
    .slice()
    .sort((a, b) => Number(!!b.pinned) - Number(!!a.pinned) || key(b) - key(a) || b.createdAt - a.createdAt);
}
