// The agent group: members, the shared task board, the event log and the running roundtable.
// One per engine, kept in its storage and shown by the agent-group view.
import type { KeyValueStorage } from '../state/types';

type MemberStatus = 'idle' | 'working' | 'done' | 'error';
export type EventKind = 'dispatch' | 'done' | 'error' | 'say' | 'decision';
type BoardState = 'todo' | 'doing' | 'done';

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

type Listener = (state: AgentGroupState) => void;

/** The group of one engine, kept in its storage. */
export class AgentGroup {
  private current: AgentGroupState;
  private readonly listeners = new Set<Listener>();
  private members = 0;

  constructor(
    private readonly storage: KeyValueStorage | null,
    private readonly now: () => number = Date.now,
  ) {
    let raw: string | null = null;
    try {
      raw = storage?.getItem(AGENT_GROUP_KEY) ?? null;
    } catch {
      raw = null;
    }
    this.current = restoreGroup(raw);
  }

  state(): AgentGroupState {
    return this.current;
  }

  /** The number of the next sub-agent (a fresh Page counts from one). */
  nextMemberNumber(): number {
    return ++this.members;
  }

  /** Replaces the state, stores it and tells every subscriber. */
  save(next: AgentGroupState): void {
    this.current = {
      ...next,
      events: next.events.slice(-KEPT_EVENTS),
      board: next.board.slice(-KEPT_BOARD),
    };
    try {
      this.storage?.setItem(AGENT_GROUP_KEY, JSON.stringify(this.current));
    } catch {
      // A full or disabled store only loses the copy; the Page keeps its state.
    }
    for (const listener of Array.from(this.listeners)) {
      try {
        listener(this.current);
      } catch {
        // A subscriber's failure is its own.
      }
    }
  }

  update(change: (state: AgentGroupState) => AgentGroupState): void {
    this.save(change(this.current));
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  addEvent(agent: string, kind: EventKind, text: string): void {
    this.update((s) => ({ ...s, events: [...s.events, { at: this.now(), agent, kind, text }] }));
  }

  patchMember(id: string, patch: Partial<Member>): void {
    this.update((s) => ({ ...s, agents: s.agents.map((m) => (m.id === id ? { ...m, ...patch } : m)) }));
  }

  patchBoard(id: string, patch: Partial<BoardItem>): void {
    this.update((s) => ({ ...s, board: s.board.map((b) => (b.id === id ? { ...b, ...patch } : b)) }));
  }
}

/** The board as one line for the main agent's system prompt ("" when nothing to say). */
export function boardSummary(state: AgentGroupState): string {
  const parts: string[] = [];
  const doing = state.board.filter((b) => b.state === 'doing');
  if (doing.length) parts.push(`进行中：${doing.map((b) => `${b.title}（${b.by ?? ''}）`).join('；')}`);
  const done = state.board.filter((b) => b.state === 'done').slice(-5);
  if (done.length) parts.push(`已完成：${done.map((b) => b.title).join('；')}`);
  return parts.length ? `智能体群任务板：${parts.join('。')}。` : '';
}
