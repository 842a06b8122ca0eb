// The data panel's tabs. Most figures here are fixed display values of the product.
import { contextFill, statusLabel, type AppState } from '../engine';
import { UsageTab } from '../usage/UsageTab';

export const TABS = [
  ['context', '上下文'],
  ['plan', '计划'],
  ['tasks', '任务'],
  ['memory', '记忆'],
  ['files', '文件'],
  ['tools', '工具'],
  ['usage', '用量'],
] as const;
export type TabId = (typeof TABS)[number][0];

const n = (v: number) => Math.round(v).toLocaleString('en-US');

function Row({ label, value }: { label: string; value: string }) {
  return (
    <div className="kv">
      <span>{label}</span>
      <span>{value}</span>
    </div>
  );
}

function ContextTab({ state }: { state: AppState }) {
  const conv = state.conversations.find((c) => c.id === state.activeConversationId);
  const tokens = conv?.contextTokens ?? 0;
  const limit = state.settings.contextLimitTokens;
  const fill = contextFill(tokens, limit);
  const reserve = limit > 0 ? Math.round((Math.round(limit * 0.08) / limit) * 100) : 0;
  const parts: [string, number][] = [
    ['系统提示词', 3],
    ['对话历史', 38],
    ['检索记忆', 8],
    ['文件内容', 12],
    ['工具结果', 15],
    ['输出保留', reserve],
  ];
  return (
    <div className="insp-section">
      <h4>窗口占用</h4>
      <div className="insp-big">
        <span className={`insp-big__pct ctx--${fill.level}`}>{fill.percent}%</span>
        <span className="insp-muted">{n(tokens)} / {n(limit)} tokens</span>
      </div>
      <div className="bar"><span className={`bar__fill ctx-bg--${fill.level}`} style={{ width: `${fill.percent}%` }} /></div>
      <div className="insp-chart">
        {parts.map(([label, pct]) => (
          <div key={label} className="insp-chart__row">
            <span>{label}</span>
            <span className="bar bar--thin"><span className="bar__fill" style={{ width: `${pct}%` }} /></span>
            <span className="insp-muted">{pct}%</span>
          </div>
        ))}
      </div>
      <h4>压缩策略</h4>
      <Row label="级别" value="L2 · 结构化摘要" />
      <Row label="原始历史" value="已保留（可检索）" />
      <h4>当前模型</h4>
      <Row label="模型" value={state.settings.modelId} />
      <Row label="缓存前缀" value="命中 42%" />
    </div>
  );
}

function PlanTab({ state }: { state: AppState }) {
  const conv = state.conversations.find((c) => c.id === state.activeConversationId);
  if (!conv?.messages.length) return <div className="insp-empty">发送目标后，计划与任务图将在此展示。</div>;
  const steps = ['理解目标与约束', '拆解为可执行子任务', '调用工具执行', '验证结果并汇报'];
  return (
    <div className="insp-section">
      <h4>目标</h4>
      <p className="insp-goal">完成用户当前会话中的目标</p>
      <ol className="insp-steps">
        {steps.map((s, i) => (
          <li key={s} className={i === 0 ? 'done' : ''}>
            <span className="insp-steps__mark">{i === 0 ? '✓' : i + 1}</span>
            {s}
          </li>
        ))}
      </ol>
    </div>
  );
}

function TasksTab({ state }: { state: AppState }) {
  const cards = state.tasks.filter((t) => t.cid === state.activeConversationId);
  return (
    <div className="insp-section">
      <h4>任务（{cards.length}）</h4>
      {cards.map((t) => (
        <div key={t.id} className="task-mini">
          <div className="task-mini__head">
            <span className={`status-chip status-chip--${t.state}`}>{statusLabel(t.state)}</span>
            {t.agentRole && <span className="insp-muted">{t.agentRole}</span>}
          </div>
          <div className="task-mini__title">{t.title}</div>
          <div className="bar bar--thin"><span className="bar__fill" style={{ width: `${Math.round(t.progress * 100)}%` }} /></div>
        </div>
      ))}
      <p className="insp-muted">并发上限 5 · 由 Scheduler 自动调度</p>
    </div>
  );
}

const FILES: [string, string][] = [
  ['README.md', '4.2 KB'],
  ['package.json', '1.1 KB'],
  ['src/main.ts', '8.7 KB'],
  ['logs/build.log', '36.0 KB'],
];

const TOOLS: [string, string][] = [
  ['fs.read', '自动允许'],
  ['fs.write', '每次询问'],
  ['shell.execute', '每次询问'],
  ['net.download', '每次询问'],
  ['git.push', '每次询问 · 高风险'],
  ['computer.control', '每次询问 · 高风险'],
];

export function InspectorTab({ tab, state }: { tab: TabId; state: AppState }) {
  switch (tab) {
    case 'context':
      return <ContextTab state={state} />;
    case 'plan':
      return <PlanTab state={state} />;
    case 'tasks':
      return <TasksTab state={state} />;
    case 'memory':
      return (
        <div className="insp-section">
          <div className="insp-empty">暂无记忆</div>
          <p className="insp-muted">记忆为本机私有数据，仅存于这台电脑，不会上传或共享。</p>
        </div>
      );
    case 'files':
      return (
        <div className="insp-section">
          <h4>本次会话引用</h4>
          {FILES.map(([f, s]) => <Row key={f} label={f} value={s} />)}
        </div>
      );
    case 'tools':
      return (
        <div className="insp-section">
          <h4>权限矩阵</h4>
          {TOOLS.map(([t, p]) => <Row key={t} label={t} value={p} />)}
        </div>
      );
    case 'usage':
      return <UsageTab state={state} />;
  }
}
