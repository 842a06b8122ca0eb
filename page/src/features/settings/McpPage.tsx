// "MCP 服务器": the MCP window with the server list, adding a server, and the working root.
import { useEffect, useState } from 'react';
import { useStore } from '../../ui/store';
import { credentials, drivesList, mcpCall, mcpSessions, type DriveRecord } from '../../host/hostBridge';
import { mcpSecretKey, mcpServerIdentity, type McpServer } from '../../engine';
import { useSmartRoot } from './BasicPages';
import { Card, FloatingWindow, Segmented } from '../../ui/controls';
import { emptyMcpForm, mcpFormReady, mcpServerFromForm, type McpForm } from './mcpForms';
import { McpServerCard } from './McpServerCard';
import { useMcpStatus } from './useMcpStatus';

function Drives() {
  const root = useSmartRoot();
  const [drives, setDrives] = useState<DriveRecord[]>([]);
  useEffect(() => {
    let stale = false;
    drivesList()
      .then((d) => !stale && setDrives(Array.isArray(d) ? d : []))
      .catch(() => {});
    return () => {
      stale = true;
    };
  }, []);
  return (
    <section className="mcp-section">
      <h4>智能存储位</h4>
      <p className="set-field__desc">下载、备份、技能等 Agent 数据自动存到空闲最大的固定盘（每次启动重新评估）</p>
      <code className="set-path">{root ?? '评估中…'}</code>
      <ul className="drives">
        {drives.map((d) => (
          <li key={d.letter} className="mono">
            {d.letter} — 空闲 {Math.round(d.free_gb)} GB / 共 {Math.round(d.total_gb)} GB
          </li>
        ))}
      </ul>
    </section>
  );
}

function McpWindow({ onClose }: { onClose: () => void }) {
  const { state, dispatch } = useStore();
  const servers = state.settings.mcpServers;
  const workspacePath = state.settings.workspacePath ?? '';
  const [form, setForm] = useState<McpForm>(emptyMcpForm);
  const { byName, refresh } = useMcpStatus();
  const ready = mcpFormReady(form);
  const set = (patch: Partial<McpForm>) => setForm((f) => ({ ...f, ...patch }));
  const save = (next: McpServer[]) => {
    dispatch({ type: 'patch_settings', patch: { mcpServers: next } });
    // A server removed or changed here is stopped on the Host at once, with its processes.
    void mcpSessions.sync(next.map((s) => mcpServerIdentity(s, workspacePath))).finally(refresh);
  };
  const add = async () => {
    if (!ready) return;
    const { server, secrets } = mcpServerFromForm(form);
    for (const s of secrets) await credentials.set(mcpSecretKey(server.name, s.kind, s.name), s.value).catch(() => {});
    save([...servers, server]);
    setForm({ ...emptyMcpForm, kind: form.kind });
    // Started at once: a server that cannot start says why right here.
    void mcpCall({ ...mcpServerIdentity(server, workspacePath), method: 'tools/list', timeoutSecs: 60 })
      .catch(() => {})
      .finally(refresh);
  };
  return (
    <FloatingWindow title="MCP 服务器" width={960} height={680} onClose={onClose}>
      <div className="mcp-window">
        <section className="mcp-section">
          <h4>MCP 服务器（stdio）</h4>
          <p className="set-field__desc">
            Agent 通过 mcp.list 与 mcp.call 工具访问这些服务器。示例：名称 filesystem，命令 npx，参数
            -y, @modelcontextprotocol/server-filesystem, ~/Documents。也可填写 HTTP 地址连接远程服务器。
          </p>
          <div className="mcp-list">
            {servers.length === 0 ? (
              <p className="set-empty">暂未配置</p>
            ) : (
              servers.map((s, k) => (
                <McpServerCard
                  key={`${s.name}-${k}`}
                  server={s}
                  status={byName.get(s.name)}
                  workspacePath={workspacePath}
                  onRefresh={refresh}
                  onChange={(changed) => save(servers.map((x, j) => (j === k ? changed : x)))}
                  onRemove={() => save(servers.filter((x) => x.name !== s.name))}
                />
              ))
            )}
          </div>
          <div className="mcp-add">
            <div className="mcp-add__kind">
              <Segmented
                label="连接方式"
                value={form.kind}
                options={[
                  ['stdio', '本地程序（stdio）'],
                  ['http', '远程地址（HTTP）'],
                ]}
                onChange={(kind) => set({ kind })}
              />
            </div>
            <label className="set-input">
              <span>名称</span>
              <input className="field" name="mcpName" value={form.name} onChange={(e) => set({ name: e.target.value })} />
            </label>
            {form.kind === 'stdio' ? (
              <>
                <label className="set-input">
                  <span>命令（如 npx）</span>
                  <textarea className="field set-textarea" name="mcpCommand" rows={3} value={form.command} onChange={(e) => set({ command: e.target.value })} />
                </label>
                <label className="set-input">
                  <span>参数（逗号分隔，可多行）</span>
                  <textarea className="field set-textarea" name="mcpArgs" rows={3} value={form.args} onChange={(e) => set({ args: e.target.value })} />
                </label>
                <label className="set-input">
                  <span>环境变量（每行 KEY=VALUE）</span>
                  <textarea className="field set-textarea mono" name="mcpEnv" rows={3} value={form.env} onChange={(e) => set({ env: e.target.value })} />
                </label>
                <label className="set-input">
                  <span>机密环境变量（存入系统凭据库，不写入设置）</span>
                  <textarea className="field set-textarea mono" name="mcpSecretEnv" rows={3} value={form.secretEnv} onChange={(e) => set({ secretEnv: e.target.value })} />
                </label>
              </>
            ) : (
              <>
                <label className="set-input">
                  <span>地址（如 https://example.com/mcp）</span>
                  <input className="field mono" name="mcpUrl" value={form.url} onChange={(e) => set({ url: e.target.value })} />
                </label>
                <label className="set-input">
                  <span>Bearer 令牌（存入系统凭据库）</span>
                  <input className="field" type="password" name="mcpBearer" autoComplete="off" value={form.bearer} onChange={(e) => set({ bearer: e.target.value })} />
                </label>
                <label className="set-input">
                  <span>其他请求头（每行 Name: value）</span>
                  <textarea className="field set-textarea mono" name="mcpHeaders" rows={2} value={form.headers} onChange={(e) => set({ headers: e.target.value })} />
                </label>
              </>
            )}
            <button type="button" className="btn btn--primary" disabled={!ready} onClick={() => void add()}>添加</button>
          </div>
        </section>
        <Drives />
      </div>
    </FloatingWindow>
  );
}

export function McpPage() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <Card
        title="MCP 服务器"
        desc="添加、启停与配置 MCP Server（stdio/HTTP），连接外部工具生态。"
        action={<button type="button" className="btn btn--primary" onClick={() => setOpen(true)}>打开 MCP 配置窗口</button>}
      />
      {open && <McpWindow onClose={() => setOpen(false)} />}
    </>
  );
}
