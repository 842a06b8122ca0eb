// The smaller settings pages: browser, computer, shortcuts, sub-agents, plugins, skills,
// commands, hooks, privacy and plans.
import { useEffect, useState } from 'react';
import { useStore } from '../../ui/store';
import { autostart, smartRoot } from '../../host/hostBridge';
import { asError } from '../../host/shell';
import { platform } from '../../host/shell';
import { osName, type Settings } from '../../engine';
import { pluginCounts, readPlugins } from '../plugins/pluginRecord';
import { Card, Field, Note, Segmented, Select, Switch } from '../../ui/controls';
import { StorageMeter } from './StorageMeter';
import { DECISION_WORDS, splitGateKey, useRememberedDecisions, workspaceWords } from '../../ui/rememberedDecisions';

function usePatch() {
  const { state, dispatch } = useStore();
  return { s: state.settings, dispatch, patch: (p: Partial<Settings>) => dispatch({ type: 'patch_settings', patch: p }) };
}

export function BrowserPage() {
  const { s, patch } = usePatch();
  const sample = platform() === 'windows' ? 'D:\\Projects\\my-app' : '~/Projects/my-app';
  return (
    <>
      <Note>Agent 通过内置浏览器工具打开/读取/操作网页。以下控制其权限边界与数据落点。</Note>
      <Field label="沙箱围栏" desc="开启后文件写入/下载限制在工作区与 Quvera 存储位内，并拦截格式化、关机等高危命令">
        <input
          type="checkbox"
          className="set-check"
          aria-label="沙箱围栏"
          checked={s.sandbox}
          onChange={(e) => patch({ sandbox: e.target.checked })}
        />
      </Field>
      <Field label="工作区目录" desc="Agent 文件/命令工具的默认工作目录（权限边界基础）" wide>
        <input
          className="field"
          name="workspacePath"
          value={s.workspacePath}
          placeholder={sample}
          onChange={(e) => patch({ workspacePath: e.target.value })}
        />
      </Field>
    </>
  );
}

const MODES = [
  ['chat', '对话'],
  ['request', '请求确认'],
  ['full_access', '完全访问'],
] as const;
const WAITS = [
  [30000, '30 秒'],
  [60000, '1 分钟'],
  [180000, '3 分钟'],
  [300000, '5 分钟'],
  [600000, '10 分钟'],
  [0, '不限制'],
] as const;

function RememberedDecisions() {
  const { decisions, revoke } = useRememberedDecisions();
  return (
    <Card title="已记住的授权" desc="权限弹窗中「始终允许」「始终拒绝」「本次允许」的选择会记在这里，撤销后下次调用重新询问。">
      {decisions.length === 0 ? (
        <p className="set-empty">暂无记住的授权，每次调用都会询问。</p>
      ) : (
        <div className="set-list">
          {decisions.map((d) => {
            const { workspace, tool } = splitGateKey(d.key);
            return (
              <div className="set-list__row" key={`${d.kind}:${d.key}`}>
                <span className="mono">{tool}</span>
                <span className={`set-chip set-chip--${d.kind === 'always_deny' ? 'deny' : 'allow'}`}>{DECISION_WORDS[d.kind]}</span>
                <span className="set-list__meta mono">{workspaceWords(workspace)}</span>
                <button type="button" className="btn btn--sm" onClick={() => revoke(d.key)}>
                  撤销
                </button>
              </div>
            );
          })}
        </div>
      )}
    </Card>
  );
}

export function ComputerPage() {
  const { s, patch } = usePatch();
  return (
    <>
      <Note>控制 Agent 对本机的操作权限与超时策略。</Note>
      <Field label="执行模式" desc="控制 Agent 对本机的操作权限">
        <Segmented label="执行模式" value={s.executionMode} options={MODES} onChange={(executionMode) => patch({ executionMode })} />
      </Field>
      <Field label="模型最长等待" desc="超过上限后进入恢复流程，而非直接失败">
        <Select label="模型最长等待" value={s.maxWaitMs} options={WAITS} onChange={(maxWaitMs) => patch({ maxWaitMs })} />
      </Field>
      <AutostartField />
      <RememberedDecisions />
    </>
  );
}

/** Shows what the system's own autostart entry says, and changes that entry. */
function AutostartField() {
  const [enabled, setEnabled] = useState<boolean | null>(null);
  const [problem, setProblem] = useState('');
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let live = true;
    autostart.get().then(
      (r) => live && setEnabled(r.enabled),
      (e) => live && setProblem(`无法读取开机自启设置：${asError(e).message}`),
    );
    return () => {
      live = false;
    };
  }, []);
  const change = (on: boolean) => {
    if (busy || enabled === null) return;
    setBusy(true);
    setProblem('');
    autostart
      .set(on)
      .then(
        (r) => setEnabled(r.enabled),
        (e) => setProblem(`开机自启设置失败：${asError(e).message}`),
      )
      .finally(() => setBusy(false));
  };
  const desc = problem || (enabled === null ? '正在读取系统的开机自启设置…' : `随 ${osName()} 启动并驻留托盘`);
  return (
    <Field label="开机自启" desc={desc}>
      <Switch label="开机自启" on={!!enabled} onChange={change} />
    </Field>
  );
}

const SHORTCUTS: [string, string][] = [
  ['Ctrl + K', '打开搜索/命令面板（点选项即执行）'],
  ['Ctrl + N', '新建对话'],
  ['Ctrl + I', '切换右侧工作区侧边栏'],
  ['Ctrl + ,', '打开设置'],
  ['Enter', '发送消息'],
  ['Shift + Enter', '输入框换行'],
  ['Esc', '关闭弹层 / 停止聚焦'],
];

const COMMANDS: [string, string][] = [
  ['Ctrl + K', '搜索与命令面板'],
  ['quv-send', '应用内快捷发送（示例 chips 使用）'],
  ['quv-edit', '把消息回填输入框（气泡悬停编辑）'],
];

function KeyTable({ rows }: { rows: [string, string][] }) {
  return (
    <div className="key-table">
      {rows.map(([k, v]) => (
        <div className="key-table__row" key={k}>
          <span className="kbd key-table__key">{k}</span>
          <span>{v}</span>
        </div>
      ))}
    </div>
  );
}

export function ShortcutsPage() {
  return (
    <>
      <Note>全局键盘快捷键（恒定生效，无需配置）。</Note>
      <KeyTable rows={SHORTCUTS} />
    </>
  );
}

export function CommandsPage() {
  return (
    <>
      <Note>内置命令（恒定可用），技能安装后也会注册为命令。</Note>
      <KeyTable rows={COMMANDS} />
    </>
  );
}

export function SubagentsPage({ onClose }: { onClose: () => void }) {
  const { s, patch, dispatch } = usePatch();
  const on = s.persona.initiative !== 'conservative';
  const [, redraw] = useState(0);
  return (
    <>
      <Note>主 Agent 可以把子任务交给子智能体执行，它们共享同一份任务状态，协作过程可在「智能体群」视图查看。</Note>
      <Field label="启用子智能体" desc="关闭后主 Agent 单线程执行全部任务">
        <Switch
          label="启用子智能体"
          on={on}
          onChange={(v) => patch({ persona: { ...s.persona, initiative: v ? 'balanced' : 'conservative' } })}
        />
      </Field>
      <Field label="最大并发子智能体" desc="同时执行的子智能体数量上限">
        <Select
          label="最大并发子智能体"
          value={s.maxWaitMs === 0 ? 4 : 3}
          options={[
            [2, '2 个'],
            [3, '3 个'],
            [4, '4 个'],
          ]}
          onChange={() => redraw((n) => n + 1)}
        />
      </Field>
      <button
        type="button"
        className="btn set-link"
        onClick={() => {
          dispatch({ type: 'set_view', view: 'agents' });
          onClose();
        }}
      >
        打开智能体群 →
      </button>
    </>
  );
}

export function PluginsPage({ onClose }: { onClose: () => void }) {
  const { dispatch } = useStore();
  const counts = pluginCounts(readPlugins());
  return (
    <>
      <Note>官方插件与市场插件在「插件」页管理；开发者发布需登录平台账号，过审后上架。</Note>
      <Field label="已安装插件" desc="含官方内置插件">
        <span className="set-value" data-testid="plugin-count">
          {counts.installed} · 已启用 {counts.enabled}
        </span>
      </Field>
      <button
        type="button"
        className="btn set-link"
        onClick={() => {
          dispatch({ type: 'set_view', view: 'plugins' });
          onClose();
        }}
      >
        打开插件页 →
      </button>
    </>
  );
}

export function useSmartRoot(): string | null {
  const [root, setRoot] = useState<string | null>(null);
  useEffect(() => {
    let stale = false;
    void smartRoot().then((r) => !stale && setRoot(r || null));
    return () => {
      stale = true;
    };
  }, []);
  return root;
}

export function SkillsPage() {
  const root = useSmartRoot();
  const sep = platform() === 'windows' ? '\\' : '/';
  return (
    <Field label="技能目录" desc="把 .md 技能文件放进以下目录即自动装载（首行 # 标题为技能名，随系统提示词生效）" wide>
      <code className="set-path">{root ? `${root}${sep}skills` : '评估中…'}</code>
    </Field>
  );
}

export function HooksPage() {
  return (
    <>
      <Note>钩子在工具调用前后运行。安全类钩子属于系统级（NON_OVERRIDABLE），无法关闭，也不受远程配置影响。</Note>
      <Field label="安全围栏钩子" desc="写入/下载/高危命令拦截（系统级，恒定开启）">
        <Switch label="安全围栏钩子" on />
      </Field>
      <Field label="审计钩子" desc="工具调用流水本机留痕">
        <Switch label="审计钩子" on />
      </Field>
    </>
  );
}

/** Sync and telemetry do not exist in this version: their switches say so instead of promising. */
const NOT_IN_THIS_VERSION: [keyof Settings['privacy'], string][] = [
  ['cloudSync', '云端同步'],
  ['telemetry', '匿名遥测'],
  ['memorySync', '记忆云同步'],
];

export const NOT_SYNCED = '此版本不同步、不上传，开关不可用';

export function PrivacyPage() {
  const { s, patch } = usePatch();
  return (
    <>
      <Note>每类数据独立控制。此版本的会话、设置与记忆只保存在这台电脑上。</Note>
      <Field label="仅本地对话" desc="开启后不连接云端服务：不提供官方模型，不经云端中转，不同步账号与公告">
        <Switch label="仅本地对话" on={s.privacy.localOnly} onChange={(v) => patch({ privacy: { ...s.privacy, localOnly: v } })} />
      </Field>
      {NOT_IN_THIS_VERSION.map(([key, label]) => (
        <Field key={key} label={label} desc={NOT_SYNCED}>
          <Switch label={label} on={false} disabled />
        </Field>
      ))}
      <StorageMeter />
    </>
  );
}
