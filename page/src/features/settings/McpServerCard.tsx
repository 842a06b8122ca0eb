// One configured MCP server in the MCP window: its state, why it failed, its tools with a
// switch each, and what can be done with it.
import { useEffect, useState } from 'react';
import { mcpCall, mcpSessions, type McpServerStatus } from '../../host/hostBridge';
import { mcpServerIdentity, type McpServer } from '../../engine';
import { Switch } from '../../ui/controls';
import { commandLine, stateLabels } from './mcpForms';

interface Tool {
  name: string;
  description: string;
}

function toolsOf(status: McpServerStatus | undefined): Tool[] | null {
  if (!status || !Array.isArray(status.tools)) return null;
  return status.tools
    .map((t) => (t && typeof t === 'object' ? (t as Record<string, unknown>) : {}))
    .filter((t) => typeof t.name === 'string')
    .map((t) => ({ name: t.name as string, description: typeof t.description === 'string' ? t.description : '' }));
}

export function McpServerCard(props: {
  server: McpServer;
  status: McpServerStatus | undefined;
  workspacePath: string;
  onChange: (server: McpServer) => void;
  onRemove: () => void;
  onRefresh: () => void;
}) {
  const { server, status } = props;
  const [busy, setBusy] = useState(false);
  const [log, setLog] = useState<string[] | null>(null);
  const state = status?.state ?? 'stopped';
  const tools = toolsOf(status);
  const disabledTools = server.disabledTools ?? [];

  const connect = async (restart: boolean) => {
    setBusy(true);
    try {
      if (restart) await mcpSessions.restart(server.name);
      await mcpCall({ ...mcpServerIdentity(server, props.workspacePath), method: 'tools/list', timeoutSecs: 60 });
    } catch {
      // The failure and the server's error output show in its status.
    } finally {
      setBusy(false);
      props.onRefresh();
    }
  };
  const toggleLog = async () => {
    if (log) return setLog(null);
    setLog(await mcpSessions.log(server.name).catch(() => []));
  };
  // The server said its tools changed: the list shown is asked for again.
  const stale = status?.tools_stale === true;
  useEffect(() => {
    if (!stale) return;
    mcpCall({ ...mcpServerIdentity(server, props.workspacePath), method: 'tools/list', timeoutSecs: 60 })
      .catch(() => {})
      .finally(props.onRefresh);
    // Asked once per change notice; the server record itself does not change meanwhile.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [stale]);
  const setTool = (name: string, on: boolean) => {
    const rest = disabledTools.filter((t) => t !== name);
    props.onChange({ ...server, disabledTools: on ? rest : [...rest, name] });
  };

  return (
    <article className={`mcp-server mcp-server--${state}`}>
      <div className="mcp-row">
        <span className="mcp-dot" aria-hidden="true" />
        <span className="mcp-row__text">
          <b>{server.name}</b> — <span className="mono">{commandLine(server)}</span>
        </span>
        <span className="mcp-state">{busy && state !== 'running' ? stateLabels.starting : stateLabels[state]}</span>
        <span className="mcp-badge">{server.url ? 'HTTP' : 'stdio'}</span>
        {status?.protocol_version && <span className="mcp-badge mono">{status.protocol_version}</span>}
      </div>
      {state === 'failed' && (
        <div className="mcp-failure" role="alert">
          <p>{status?.error}</p>
          {status && status.stderr.length > 0 && <pre className="mcp-stderr">{status.stderr.slice(-8).join('\n')}</pre>}
        </div>
      )}
      {tools && (
        <ul className="mcp-tools" aria-label={`${server.name} 的工具`}>
          {tools.length === 0 && <li className="set-empty">该服务器没有提供工具</li>}
          {tools.map((t) => (
            <li key={t.name}>
              <div className="mcp-tool__text">
                <span className="mono">{t.name}</span>
                {t.description && <span className="mcp-tool__desc">{t.description}</span>}
              </div>
              <Switch on={!disabledTools.includes(t.name)} onChange={(on) => setTool(t.name, on)} label={`允许使用 ${t.name}`} />
            </li>
          ))}
        </ul>
      )}
      {log && <pre className="mcp-log" aria-label={`${server.name} 的日志`}>{log.length ? log.join('\n') : '（暂无输出）'}</pre>}
      <div className="mcp-actions">
        <label className="mcp-autostart">
          <Switch on={server.autoStart === true} onChange={(on) => props.onChange({ ...server, autoStart: on })} label="启动时运行" />
          <span>启动时运行</span>
        </label>
        <span className="mcp-actions__gap" />
        {state !== 'running' && (
          <button type="button" className="btn btn--sm" disabled={busy} onClick={() => void connect(false)}>
            连接
          </button>
        )}
        <button type="button" className="btn btn--sm" disabled={busy} onClick={() => void connect(true)}>
          重启
        </button>
        <button type="button" className="btn btn--sm btn--ghost" aria-pressed={log !== null} onClick={() => void toggleLog()}>
          查看日志
        </button>
        <button type="button" className="btn btn--sm btn--ghost btn--danger" onClick={props.onRemove}>
          移除
        </button>
      </div>
    </article>
  );
}
