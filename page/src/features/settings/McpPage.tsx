// "MCP 服务器": the MCP window with the server list, adding a server, and the working root.
import { useEffect, useState } from 'react';
import { useStore } from '../../ui/store';
import { drivesList, type DriveRecord } from '../../host/hostBridge';
import { useSmartRoot } from './BasicPages';
import { Card, FloatingWindow } from '../../ui/controls';
import { splitMcpArgs } from './modelForms';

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
  const [name, setName] = useState('');
  const [command, setCommand] = useState('');
  const [args, setArgs] = useState('');
  const ready = name.trim() !== '' && command.trim() !== '';
  const add = () => {
    if (!ready) return;
    const server = { name: name.trim(), command: command.trim(), args: splitMcpArgs(args) };
    dispatch({ type: 'patch_settings', patch: { mcpServers: [...servers, server] } });
    setName('');
    setCommand('');
    setArgs('');
  };
  return (
    <FloatingWindow title="MCP 服务器" width={960} height={680} onClose={onClose}>
      <div className="mcp-window">
        <section className="mcp-section">
          <h4>MCP 服务器（stdio）</h4>
          <p className="set-field__desc">
            Agent 通过 mcp.list 与 mcp.call 工具访问这些服务器。示例：名称 filesystem，命令 npx，参数
            -y, @modelcontextprotocol/server-filesystem, ~/Documents
          </p>
          <div className="mcp-list">
            {servers.length === 0 ? (
              <p className="set-empty">暂未配置</p>
            ) : (
              servers.map((s, k) => (
                <div className="mcp-row" key={`${s.name}-${k}`}>
                  <span className="mcp-row__text">
                    <b>{s.name}</b> — <span className="mono">{[s.command, ...s.args].join(' ')}</span>
                  </span>
                  <button
                    type="button"
                    className="btn btn--sm btn--ghost btn--danger"
                    onClick={() => dispatch({ type: 'patch_settings', patch: { mcpServers: servers.filter((x) => x.name !== s.name) } })}
                  >
                    移除
                  </button>
                </div>
              ))
            )}
          </div>
          <div className="mcp-add">
            <label className="set-input">
              <span>名称</span>
              <input className="field" name="mcpName" value={name} onChange={(e) => setName(e.target.value)} />
            </label>
            <label className="set-input">
              <span>命令（如 npx）</span>
              <textarea className="field set-textarea" name="mcpCommand" rows={2} value={command} onChange={(e) => setCommand(e.target.value)} />
            </label>
            <label className="set-input">
              <span>参数（逗号分隔，可多行）</span>
              <textarea className="field set-textarea" name="mcpArgs" rows={3} value={args} onChange={(e) => setArgs(e.target.value)} />
            </label>
            <button type="button" className="btn btn--primary" disabled={!ready} onClick={add}>添加</button>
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
