// The top bar: model and mode pickers on the left, run state and meters on the right.
import { useMemo, useRef, type UIEvent } from 'react';
import { useControlModels } from '../ui/controlSnapshot';
import { useStore } from '../ui/store';
import { activeModelId, contextFill, type ExecutionMode } from '../engine';
import { Dropdown } from '../ui/Dropdown';
import { Icon } from '../ui/icons';
import { viewHasInspector } from './Inspector';
import { currentModelName, modelEntries } from '../ui/modelList';
import { InboxBell } from '../features/account/InboxBell';
import { grouped as thousands } from '../ui/numbers';

const MODES: { mode: ExecutionMode; label: string; note: string }[] = [
  { mode: 'chat', label: '对话模式', note: '不操作电脑 · 仅聊天与搜索' },
  { mode: 'request', label: '请求确认', note: '可规划操作 · 工具调用前征求同意' },
  { mode: 'full_access', label: '完全访问', note: '在授权工作区内自主执行 · 高风险仍需确认' },
];


/** Items near the list's edges shrink a little, so the list reads as a scrolling drum. */
function shrinkAtEdges(e: UIEvent<HTMLDivElement>): void {
  const list = e.currentTarget;
  const box = list.getBoundingClientRect();
  const band = 48;
  for (const el of list.querySelectorAll<HTMLElement>('.model-item')) {
    const r = el.getBoundingClientRect();
    const fromTop = (r.top + r.height / 2 - box.top) / band;
    const fromBottom = (box.bottom - (r.top + r.height / 2)) / band;
    let scale = 1;
    if (fromBottom < 1 && list.scrollTop + list.clientHeight < list.scrollHeight - 1) scale = 0.86 + 0.14 * Math.max(0, fromBottom);
    else if (fromTop < 1 && list.scrollTop > 0) scale = 0.94 + 0.06 * Math.max(0, fromTop);
    el.style.transform = scale < 1 ? `scale(${scale.toFixed(3)})` : '';
  }
}

function ModelChip() {
  const { state, dispatch } = useStore();
  const { settings } = state;
  const { models: announced } = useControlModels();
  const entries = useMemo(() => modelEntries(settings, announced), [settings, announced]);
  const officialNow = settings.provider.kind === 'quvera';
  const listRef = useRef<HTMLDivElement>(null);
  return (
    <Dropdown
      className="model-picker"
      chip={
        <>
          <Icon.spark size={13} />
          <span className="chip__text">{currentModelName(settings)}</span>
          <Icon.chevronDown size={12} />
        </>
      }
    >
      {(close) => (
        <>
          <div className="model-list" ref={listRef} onScroll={shrinkAtEdges}>
            {entries.length === 0 && <div className="dropdown__empty">暂无模型</div>}
            {entries.map((m) => {
              const selected = m.id === activeModelId(settings) && m.official === officialNow && (m.official || m.endpoint === settings.provider.endpoint);
              return (
                <button
                  key={m.key}
                  className={`model-item${selected ? ' model-item--selected' : ''}`}
                  role="option"
                  aria-selected={selected}
                  onClick={() => {
                    dispatch({ type: 'patch_settings', patch: m.patch });
                    close();
                  }}
                >
                  <span className="model-item__name">{m.isNew ? `${m.name}  NEW` : m.name}</span>
                  <span className="model-item__meta">{m.official ? '官方' : m.endpoint}</span>
                  {selected && <Icon.check size={14} />}
                </button>
              );
            })}
          </div>
          <div className="dropdown__note">更多模型在 设置 → 模型 中配置</div>
        </>
      )}
    </Dropdown>
  );
}

function ModeChip() {
  const { state, dispatch } = useStore();
  const mode = state.settings.executionMode;
  const current = MODES.find((m) => m.mode === mode) ?? MODES[1];
  const full = mode === 'full_access';
  return (
    <Dropdown
      chipClass={full ? 'chip--danger' : ''}
      chip={
        <>
          {full && <Icon.warning size={13} />}
          <span>{current.label}</span>
          <Icon.chevronDown size={12} />
        </>
      }
    >
      {(close) =>
        MODES.map((m) => (
          <button
            key={m.mode}
            className={`menu-item${m.mode === mode ? ' menu-item--selected' : ''}`}
            role="option"
            aria-selected={m.mode === mode}
            onClick={() => {
              dispatch({ type: 'patch_settings', patch: { executionMode: m.mode } });
              close();
            }}
          >
            <span className={`menu-item__label${m.mode === 'full_access' ? ' menu-item__label--danger' : ''}`}>{m.label}</span>
            <span className="menu-item__note">{m.note}</span>
          </button>
        ))
      }
    </Dropdown>
  );
}

export function TopBar() {
  const { state, dispatch } = useStore();
  const active = state.conversations.find((c) => c.id === state.activeConversationId);
  const tokens = active?.contextTokens ?? state.contextTokens;
  const limit = state.settings.contextLimitTokens;
  const fill = contextFill(tokens, limit);
  const busy = state.tasks.filter((t) => t.state === 'running' || t.state === 'queued').length;
  return (
    <div className="topbar">
      <div className="topbar__left">
        <ModelChip />
        <ModeChip />
      </div>
      <div className="topbar__right">
        {state.settings.executionMode === 'full_access' && <span className="badge badge--danger">FULL ACCESS</span>}
        {busy > 0 && (
          <span className="topbar__busy">
            <span className="pulse-dot" />
            {busy} 个任务进行中
          </span>
        )}
        <span
          className={`ctx-meter ctx-meter--${fill.level}`}
          title={`上下文 ${thousands(state.contextTokens)} / ${thousands(limit)} tokens`}
        >
          <span className="ctx-meter__ring" style={{ ['--p' as string]: `${fill.percent}` }} />
          {fill.percent}%
        </span>
        <InboxBell />
        <span className="out-counter" title="累计输出 tokens（真实用量）">
          {thousands(state.usage.outputTokens)} out
        </span>
        {viewHasInspector(String(state.view)) && (
          <button
            className={`icon-btn${state.inspectorOpen ? ' icon-btn--on' : ''}`}
            title="检查器 (Ctrl+I)"
            onClick={() => dispatch({ type: 'toggle_inspector' })}
          >
            <Icon.panel size={16} />
          </button>
        )}
      </div>
    </div>
  );
}
