// Task status shared by task cards and planned tasks, with the transitions the scheduler honours.

export type TaskStatus =
  | 'queued'
  | 'planning'
  | 'running'
  | 'waiting'
  | 'awaiting_approval'
  | 'blocked'
  | 'verifying'
  | 'completed'
  | 'failed'
  | 'cancelled'
  | 'paused';

const TASK_STATUS_LABELS: Record<TaskStatus, string> = {
  queued: '排队中',
  planning: '规划中',
  running: '运行中',
  waiting: '等待网络',
  awaiting_approval: '待批准',
  blocked: '受阻',
  verifying: '验证中',
  completed: '已完成',
  failed: '失败',
  cancelled: '已取消',
  paused: '已暂停',
};

const TRANSITIONS: Record<TaskStatus, readonly TaskStatus[]> = {
  queued: ['planning', 'running', 'cancelled', 'paused', 'blocked', 'failed'],
  planning: ['running', 'failed', 'cancelled', 'paused'],
  running: ['waiting', 'awaiting_approval', 'verifying', 'completed', 'failed', 'cancelled', 'paused', 'blocked'],
  waiting: ['running', 'failed', 'cancelled', 'paused'],
  awaiting_approval: ['running', 'cancelled'],
  blocked: ['running', 'failed', 'cancelled'],
  verifying: ['completed', 'failed', 'running'],
  completed: [],
  failed: ['queued', 'cancelled'],
  cancelled: [],
  paused: ['queued', 'running', 'cancelled'],
};

/** States in which a task still has work ahead of it. */
export const ACTIVE_STATES: readonly TaskStatus[] = [
  'queued',
  'planning',
  'running',
  'waiting',
  'awaiting_approval',
  'verifying',
  'blocked',
  'paused',
];

function isTaskStatus(value: unknown): value is TaskStatus {
  return typeof value === 'string' && Object.prototype.hasOwnProperty.call(TRANSITIONS, value);
}

export function statusLabel(status: string): string {
  return isTaskStatus(status) ? TASK_STATUS_LABELS[status] : status;
}

export function canTransition(from: string, to: string): boolean {
  return isTaskStatus(from) && isTaskStatus(to) && TRANSITIONS[from].includes(to);
}
