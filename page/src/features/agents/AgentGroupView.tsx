// The agent-group view ("智能体群"): the roundtable controls, the members with their state,
// the shared board and the group's event log.
import { useCallback, useState, useSyncExternalStore } from 'react';
import { useEngine, useStore } from '../../ui/store';
import { runRoundtable, runSelfOrganisedGroup, toast, type BoardItem, type GroupEvent, type Member } from '../../engine';
import './agents.css';
import { Icon } from '../../ui/icons';

const STATUS_CHIP: Record<string, [string, string]> = {
  working: ['讨论中', 'working'],
  done: ['已完成', 'done'],
  error: ['异常', 'error'],
};

const BOARD_CHIP: Record<string, [string, string]> = {
  done: ['已完成', 'done'],
  doing: ['进行中', 'working'],
};

function Chip({ label, tone }: { label: string; tone: string }) {
  return <span className={`agents__chip agents__chip--${tone}`}>{label}</span>;
}

function MemberCard({ member }: { member: Member }) {
  const [label, tone] = STATUS_CHIP[member.status] ?? ['待命', 'idle'];
  return (
    <li className={`agents__member agents__member--${tone}`}>
      <div className="agents__member-head">
        <span className="agents__avatar" aria-hidden>
          {member.name.slice(0, 1)}
        </span>
        <strong className="agents__member-name">{member.name}</strong>
        <Chip label={label} tone={tone} />
      </div>
      <p className="agents__member-task">{member.task || member.style}</p>
      {member.resultTail && <p className="agents__member-result">↳ {member.resultTail.slice(0, 160)}</p>}
    </li>
  );
}

function BoardRow({ item }: { item: BoardItem }) {
  const [label, tone] = BOARD_CHIP[item.state] ?? ['待办', 'idle'];
  return (
    <li className="agents__board-item">
      <span className="agents__board-title">{item.title}</span>
      {item.by && <span className="agents__board-by">{item.by}</span>}
      <Chip label={label} tone={tone} />
    </li>
  );
}

function EventRow({ event }: { event: GroupEvent }) {
  const time = new Date(event.at).toLocaleTimeString('zh-CN', { hour12: false });
  return (
    <li className={`agents__event${event.kind === 'decision' ? ' agents__event--decision' : ''}`}>
      <div className="agents__event-head">
        <strong>{event.agent}</strong>
        <time>{time}</time>
      </div>
      <p>{event.text}</p>
    </li>
  );
}

export function AgentGroupView() {
  const { state } = useStore();
  const agents = useEngine().group;
  const subscribe = useCallback((listener: () => void) => agents.subscribe(listener), [agents]);
  const read = useCallback(() => agents.state(), [agents]);
  const group = useSyncExternalStore(subscribe, read, read);
  const [topic, setTopic] = useState('');
  const [running, setRunning] = useState<'roundtable' | 'group' | null>(null);
  const busy = running !== null || group.roundtable !== null;
  const blocked = busy || !topic.trim();

  const startRoundtable = async () => {
    if (blocked) return;
    setRunning('roundtable');
    try {
      const result = await runRoundtable(agents, state.settings, topic.trim());
      if (!result.ok && result.decision) toast(`圆桌讨论中断：${result.decision}`);
    } finally {
      setRunning(null);
    }
  };

  const startGroup = async () => {
    if (blocked) return;
    setRunning('group');
    try {
      const result = await runSelfOrganisedGroup(agents, state.settings, topic.trim());
      if (!result.ok) toast(`自主创群中断：${result.decision}`);
      else toast(result.file ? `自主创群完成，纪要已写入工作区：${result.file}` : '自主创群完成');
    } finally {
      setRunning(null);
    }
  };

  const events = group.events.slice(-30).reverse();
  const board = group.board.slice(-12).reverse();

  return (
    <div className="agents">
      <header className="agents__head">
        <h2>智能体群</h2>
        <p>子智能体与主 Agent 共用任务板 · 圆桌讨论统一决策</p>
      </header>

      <section className="agents__card" aria-label="圆桌讨论">
        <h3>圆桌讨论（C6）</h3>
        <div className="agents__topic">
          <input
            className="agents__input"
            value={topic}
            placeholder="输入议题，如：季度 OKR 该优先增长还是稳定性？"
            onChange={(e) => setTopic(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !e.nativeEvent.isComposing) void startRoundtable();
            }}
          />
          <button className="agents__btn agents__btn--primary" disabled={blocked} onClick={() => void startRoundtable()}>
            {running === 'roundtable' || (group.roundtable && running !== 'group') ? '讨论中…' : '开始讨论'}
          </button>
          <button className="agents__btn" disabled={blocked} onClick={() => void startGroup()}>
            {running !== 'group' && <Icon.bolt size={14} />}
            {running === 'group' ? '创群中…' : '自主创群'}
          </button>
        </div>
        <p className="agents__note">分析家 · 怀疑论者 · 实践家 · 用户代言人 —— 四种风格依次发言、互相回应，主 Agent 汇总为统一决定。</p>
        {group.roundtable && <div className="agents__live">圆桌进行中：{group.roundtable.topic}</div>}
      </section>

      <section className="agents__card" aria-label="成员与状态">
        <h3>成员与状态（C5 共享任务板）</h3>
        <ul className="agents__members">
          <li className="agents__member agents__member--main">
            <div className="agents__member-head">
              <span className="agents__avatar" aria-hidden>
                主
              </span>
              <strong className="agents__member-name">主 Agent</strong>
              <Chip label="调度中" tone="main" />
            </div>
            <p className="agents__member-task">理解目标 · 拆分分发 · 汇总决策</p>
          </li>
          {group.agents.map((m) => (
            <MemberCard key={m.id} member={m} />
          ))}
        </ul>
        {group.agents.length === 0 && !group.roundtable && (
          <p className="agents__empty">
            还没有子智能体活动。在对话中让 Agent 拆分任务（或复杂任务自动分发）后，这里实时展示每个子智能体的领取、结论与状态。
          </p>
        )}
      </section>

      {board.length > 0 && (
        <section className="agents__card" aria-label="共享任务板">
          <h3>共享任务板</h3>
          <ul className="agents__board">
            {board.map((item) => (
              <BoardRow key={item.id} item={item} />
            ))}
          </ul>
        </section>
      )}

      {events.length > 0 && (
        <section className="agents__card" aria-label="群聊记录">
          <h3>群聊记录</h3>
          <ul className="agents__events">
            {events.map((e, i) => (
              <EventRow key={`${e.at}-${i}`} event={e} />
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}
