// The data panel's tabs: every figure is read from the state, the Host or the engine; what is not
// known yet is said so rather than filled in.
import { useEffect, useState } from 'react';
import { fs, smartRoot, type DirEntry } from '../host/hostBridge';
import { useEngine } from '../ui/store';
import {
  activeModelId,
  autoAllowed,
  byteSize,
  contextFill,
  gateKey,
  modeInfo,
  statusLabel,
  TOOL_CATALOGUE,
  type AppState,
  type RememberedDecision,
  type ToolEntry,
} from '../engine';
import { DECISION_WORDS, splitGateKey, useRememberedDecisions, workspaceWords } from '../ui/rememberedDecisions';
import { UsageTab } from '../features/usage/UsageTab';
import { grouped as n } from '../ui/numbers';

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
  const u = state.usage;
  const cacheRate = u.inputTokens > 0 ? `${Math.round((u.cachedTokens / u.inputTokens) * 100)}%` : '尚无模型调用';
  return (
    <div className="insp-section">
      <h4>窗口占用</h4>
      <div className="insp-big">
        <span className={`insp-big__pct ctx--${fill.level}`}>{fill.percent}%</span>
        <span className="insp-muted">
          {n(tokens)} / {n(limit)} tokens
        </span>
      </div>
      <div className="bar">
        <span className={`bar__fill ctx-bg--${fill.level}`} style={{ width: `${fill.percent}%` }} />
      </div>
      <p className="insp-muted">按本对话消息文字估算（约每 3 个字符 1 token）</p>
      <h4>本对话</h4>
      <Row label="消息" value={`${conv?.messages.length ?? 0} 条`} />
      <Row label="估算 tokens" value={n(tokens)} />
      <h4>当前模型</h4>
      <Row label="模型" value={activeModelId(state.settings) || '未选择'} />
      <Row label="累计输入" value={`${n(u.inputTokens)} tokens`} />
      <Row label="缓存命中" value={cacheRate} />
    </div>
  );
}

function planMark(state: string): string {
  if (state === 'completed') return '✓';
  if (state === 'running') return '◐';
  if (state === 'failed' || state === 'blocked') return '×';
  if (state === 'cancelled') return '■';
  return '○';
}

function PlanTab({ state }: { state: AppState }) {
  const plan = state.activeConversationId ? state.taskPlans[state.activeConversationId] : undefined;
  if (!plan?.tasks.length) return <div className="insp-empty">发送目标后，计划与任务图将在此展示。</div>;
  return (
    <div className="insp-section">
      <h4>目标</h4>
      <p className="insp-goal">{plan.goal}</p>
      <ol className="insp-steps">
        {plan.tasks.map((t, i) => (
          <li key={t.id} className={t.state === 'completed' ? 'done' : ''}>
            <span className="insp-steps__mark">{t.state === 'queued' ? i + 1 : planMark(t.state)}</span>
            {t.title}
            <span className="insp-muted"> · {statusLabel(t.state)}</span>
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
          <div className="bar bar--thin">
            <span
              className={`bar__fill${t.state === 'failed' || t.state === 'cancelled' ? ` bar__fill--${t.state}` : ''}`}
              style={{ width: `${Math.round(t.progress * 100)}%` }}
            />
          </div>
        </div>
      ))}
      <p className="insp-muted">并发上限 5 · 由 Scheduler 自动调度</p>
    </div>
  );
}

function FilesTab({ state }: { state: AppState }) {
  const [folder, setFolder] = useState<{ path: string; entries: DirEntry[] | null; error: string } | null>(null);
  const workspace = state.settings.workspacePath.trim();
  useEffect(() => {
    let stale = false;
    void (async () => {
      // The file tools place relative paths here, so this is the folder the agent works in.
      const path = workspace || (await smartRoot().catch(() => ''));
      if (!path) {
        if (!stale) setFolder({ path: '', entries: null, error: '' });
        return;
      }
      try {
        const entries = await fs.list(path);
        if (!stale) setFolder({ path, entries, error: '' });
      } catch (e) {
        if (!stale) setFolder({ path, entries: null, error: e instanceof Error ? e.message : String(e) });
      }
    })();
    return () => {
      stale = true;
    };
  }, [workspace, state.activeConversationId, state.generating]);
  if (!folder) return <div className="insp-empty">正在读取工作区…</div>;
  if (!folder.path) return <div className="insp-empty">尚未设置工作区（设置 → 浏览器控制 → 工作区目录）</div>;
  const entries = [...(folder.entries ?? [])].sort((a, b) => Number(b.is_dir) - Number(a.is_dir) || a.name.localeCompare(b.name));
  return (
    <div className="insp-section">
      <h4>工作区</h4>
      <p className="insp-muted insp-path" title={folder.path}>
        {folder.path}
      </p>
      {folder.error && <div className="insp-empty">无法读取该文件夹：{folder.error}</div>}
      {!folder.error && entries.length === 0 && <div className="insp-empty">文件夹是空的</div>}
      {entries.slice(0, FILES_SHOWN).map((e) => (
        <Row key={e.name} label={e.is_dir ? `${e.name}/` : e.name} value={e.is_dir ? '文件夹' : byteSize(e.size)} />
      ))}
      {entries.length > FILES_SHOWN && <p className="insp-muted">另有 {entries.length - FILES_SHOWN} 项未列出</p>}
    </div>
  );
}

const FILES_SHOWN = 40;

/** What happens when the model calls this tool now: the mode and the user's remembered answers. */
export function toolPolicy(tool: ToolEntry, mode: string, remembered: readonly RememberedDecision[], workspace: string): string {
  const key = gateKey(workspace, tool.name);
  const kind = remembered.find((d) => d.key === key)?.kind;
  if (kind === 'always_deny') return '始终拒绝（已记住）';
  if (kind === 'always_allow') return '始终允许（已记住）';
  if (kind === 'session_allow') return '本次允许（至程序退出）';
  if (autoAllowed(mode, tool.risk)) return '自动允许';
  return tool.risk === 'high' ? '每次询问 · 高风险' : '每次询问';
}

function ToolsTab({ state }: { state: AppState }) {
  const { decisions, revoke } = useRememberedDecisions();
  const mode = state.settings.executionMode;
  return (
    <div className="insp-section">
      <h4>已记住的授权</h4>
      {decisions.length === 0 && <div className="insp-empty">暂无，每次调用都会询问</div>}
      {decisions.map((d) => {
        const { workspace, tool } = splitGateKey(d.key);
        return (
          <div className="insp-decision" key={`${d.kind}:${d.key}`}>
            <span className="mono">{tool}</span>
            <span className={d.kind === 'always_deny' ? 'insp-decision__deny' : ''}>{DECISION_WORDS[d.kind]}</span>
            <span className="insp-muted insp-path" title={workspace}>
              {workspaceWords(workspace)}
            </span>
            <button
              type="button"
              className="btn btn--sm"
              aria-label={`撤销 ${tool} 的${DECISION_WORDS[d.kind]}`}
              onClick={() => revoke(d.key)}
            >
              撤销
            </button>
          </div>
        );
      })}
      <p className="insp-muted">撤销后下次调用重新询问；也可在 设置 → 电脑控制 中管理</p>
      <h4 className="insp-subhead">权限矩阵 · {modeInfo(mode).label}</h4>
      {TOOL_CATALOGUE.map((t) => (
        <div className="kv" key={t.name} title={t.description}>
          <span className="mono">{t.name}</span>
          <span>{toolPolicy(t, mode, decisions, state.settings.workspacePath)}</span>
        </div>
      ))}
    </div>
  );
}

function MemoryTab() {
  const memory = useEngine().memory;
  const [count, setCount] = useState(() => memory.manualEntries().length);
  useEffect(() => memory.subscribeManual(() => setCount(memory.manualEntries().length)), [memory]);
  const rounds = memory.currentRound();
  return (
    <div className="insp-section">
      <h4>记忆</h4>
      <Row label="手动记忆" value={`${count} 条`} />
      <Row label="自动记录轮次" value={rounds > 1 ? `#${rounds - 1}` : '暂无'} />
      {count === 0 && rounds <= 1 && <div className="insp-empty">暂无记忆</div>}
      <p className="insp-muted">记忆只保存在这台电脑上，此版本不做云同步。</p>
    </div>
  );
}

export function InspectorTab({ tab, state }: { tab: TabId; state: AppState }) {
  switch (tab) {
    case 'context':
      return <ContextTab state={state} />;
    case 'plan':
      return <PlanTab state={state} />;
    case 'tasks':
      return <TasksTab state={state} />;
    case 'memory':
      return <MemoryTab />;
    case 'files':
      return <FilesTab state={state} />;
    case 'tools':
      return <ToolsTab state={state} />;
    case 'usage':
      return <UsageTab state={state} />;
  }
}
