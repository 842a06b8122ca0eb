// The Host's record of each MCP server, asked again every second and a half while the window is open.
import { useCallback, useEffect, useState } from 'react';
import { mcpSessions, type McpServerStatus } from '../../host/hostBridge';

export function useMcpStatus(): { byName: Map<string, McpServerStatus>; refresh: () => void } {
  const [list, setList] = useState<McpServerStatus[]>([]);
  const refresh = useCallback(() => {
    mcpSessions
      .status()
      .then((l) => setList(Array.isArray(l) ? l : []))
      .catch(() => {});
  }, []);
  useEffect(() => {
    refresh();
    const timer = window.setInterval(refresh, 1500);
    return () => window.clearInterval(timer);
  }, [refresh]);
  return { byName: new Map(list.map((s) => [s.server, s])), refresh };
}
