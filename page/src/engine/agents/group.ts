// The agent group: members, the shared task board, the event log and the running roundtable.
// One per Page, kept in local storage and shown by the agent-group view.

export type MemberStatus = 'idle' | 'working' | 'done' | 'error';
export type EventKind = 'dispatch' | 'done' | 'error' | 'say' | 'decision';
export type BoardState = 'todo' | 'doing' | 'done';

export interface Member {
  id: string;
  name: string;
  style: string;
  angle: string;
  status: MemberStatus;
  task: string;
  startedAt?: number;
  endedAt?: number;
  resultTail?: string;
}

export interface GroupEvent {
  at: number;
  agent: string;
  kind: EventKind;
  text: string;
}

export interface BoardItem {
  id: string;
  title: string;
  state: BoardState;
  by?: string;
}

export interface AgentGroupState {
  agents: Member[];
  events: GroupEvent[];
  board: BoardItem[];
  roundtable: { active: true; topic: string } | null;
}

export const AGENT_GROUP_KEY = 'quvera.agentGroup';
export const MAIN_AGENT = '主 Agent';
const KEPT_EVENTS = 60;
// The board only grows with sub-agent tasks; its stored form still needs a bound.
const KEPT_BOARD = 200;

function empty(): AgentGroupState {
  return { agents: [], events: [], board: [], roundtable: null };
}

function isObject(v: unknown): v is Record<string, unknown> {
  return !!v && typeof v === 'object' && !Array.isArray(v);
}

function listOf<T>(value: unknown, valid: (v: Record<string, unknown>) => boolean): T[] {
  return Array.isArray(value) ? (value.filter((v) => isObject(v) && valid(v)) as T[]) : [];
}

/** The stored state as a restarted Page sees it: nothing is running any more. */
export function restoreGroup(raw: string | null): AgentGroupState {
  if (!raw) return empty();
  try {
    const data = JSON.parse(raw);
    if (!isObject(data)) return empty();
    const agents = listOf<Member>(data.agents, (m) => typeof m.id === 'string' && typeof m.name === 'string').map((m) =>
      m.status === 'working' ? { ...m, status: 'idle' as const } : m,
    );
    const board = listOf<BoardItem>(data.board, (b) => typeof b.id === 'string' && typeof b.title === 'string').map((b) =>
      b.state === 'doing' ? { ...b, state: 'todo' as const } : b,
    );
    const events = listOf<GroupEvent>(data.events, (e) => typeof e.text === 'string' && typeof e.agent === 'string');
    return { agents, events, board, roundtable: null };
  } catch {
    return empty();
  }
}

function readStored(): string | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage.getItem(AGENT_GROUP_KEY);
  } catch {
    return null;
  }
}

function writeStored(state: AgentGroupState): void {
  try {
    if (typeof localStorage === 'undefined') return;
    localStorage.setItem(AGENT_GROUP_KEY, JSON.stringify({ ...state, events: state.events.slice(-KEPT_EVENTS) }));
  } catch {
    // A full or disabled store only loses the copy; the Page keeps its state.
  }
}

type Listener = (state: AgentGroupState) => void;

let current: AgentGroupState = restoreGroup(readStored());
const listeners = new Set<Listener>();

export function groupState(): AgentGroupState {
  return current;
}

/** Replaces the state, stores it and tells every subscriber. */
export function saveGroup(next: AgentGroupState): void {
  current = {
    ...next,
    events: next.events.slice(-KEPT_EVENTS),
    board: next.board.slice(-KEPT_BOARD),
  };
  writeStored(current);
  for (const listener of Array.from(listeners)) {
    try {
      listener(current);
    } catch {
      // A subscriber's failure is its own.
    }
  }
}

export function updateGroup(change: (state: AgentGroupState) => AgentGroupState): void {
  saveGroup(change(current));
}

export function subscribeGroup(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function addEvent(agent: string, kind: EventKind, text: string): void {
  updateGroup((s) => ({ ...s, events: [...s.events, { at: Date.now(), agent, kind, text }] }));
}

export function patchMember(id: string, patch: Partial<Member>): void {
  updateGroup((s) => ({ ...s, agents: s.agents.map((m) => (m.id === id ? { ...m, ...patch } : m)) }));
}

export function patchBoard(id: string, patch: Partial<BoardItem>): void {
  updateGroup((s) => ({ ...s, board: s.board.map((b) => (b.id === id ? { ...b, ...patch } : b)) }));
}

/** The board as one line for the main agent's system prompt ("" when nothing to say). */
export function boardSummary(state: AgentGroupState = current): string {
  const parts: string[] = [];
  const doing = state.board.filter((b) => b.state === 'doing');
  if (doing.length) parts.push(`进行中：${doing.map((b) => `${b.title}（${b.by ?? ''}）`).join('；')}`);
  const done = state.board.filter((b) => b.state === 'done').slice(-5);
  if (done.length) parts.push(`已完成：${done.map((b) => b.title).join('；')}`);
  return parts.length ? `智能体群任务板：${parts.join('。')}。` : '';
}

/** Test hook: start from a given stored text, as a fresh Page would. */
export function reloadGroupForTests(raw: string | null): void {
  current = restoreGroup(raw);
  listeners.clear();
}
