// The inspector's usage tab: the local chart, the current conversation and today's counters.
import type { AppState } from '../../engine';
import { LocalChart } from './LocalChart';
import { grouped } from '../../ui/numbers';
import './usage.css';

const compact = (n: number) => (n >= 1000 ? `${(n / 1000).toFixed(1)}k` : String(Math.round(n)));

function Row({ label, value }: { label: string; value: string }) {
  return (
    <div className="kv">
      <span>{label}</span>
      <span>{value}</span>
    </div>
  );
}

export function UsageTab({ state }: { state: AppState }) {
  const conv = state.conversations.find((c) => c.id === state.activeConversationId);
  const u = state.usage;
  const artifacts = conv ? conv.messages.reduce((n, m) => n + (m.artifacts?.length ?? 0), 0) : 0;
  const linked = conv ? state.tasks.filter((t) => t.cid === conv.id).length : 0;
  return (
    <div className="insp-section usage-tab">
      <h4>用量曲线（按模型）</h4>
      <LocalChart log={state.usageLog} />
      <h4>当前对话</h4>
      <Row label="对话" value={conv ? conv.title.slice(0, 14) || '—' : '—'} />
      <Row label="消息数" value={String(conv?.messages.length ?? 0)} />
      <Row label="产物文件" value={String(artifacts)} />
      <Row label="关联任务" value={String(linked)} />
      <h4>今日</h4>
      <Row label="官方计费 Tokens" value={grouped(u.officialTokens)} />
      <Row label="输入 tokens·本地估算" value={compact(u.inputTokens)} />
      <Row label="输出 tokens·本地估算" value={compact(u.outputTokens)} />
      <Row label="推理 tokens" value={compact(u.reasoningTokens)} />
      <Row label="缓存命中" value={compact(u.cachedTokens)} />
      <Row label="会话任务" value={String(state.tasks.length)} />
      <Row label="上下文占用" value={`${grouped(conv?.contextTokens ?? 0)} tok`} />
      <Row label="累计费用" value={`¥${(u.feeCents / 100).toFixed(3)}`} />
      <h4>本周套餐</h4>
      <Row label="套餐" value={state.credits.plan} />
      <Row label="已用" value={`${grouped(state.credits.used)} / ${grouped(state.credits.weekly)}`} />
    </div>
  );
}
