// External tool servers over the Model Context Protocol: list their tools, call one.
import { mcpCall } from '../../host/hostBridge';
import type { McpServer } from '../state/types';
import { argString, type ToolArgs } from '../tools/catalog';
import type { ToolResult } from '../tools/executor';
import { untilStopped, type Exec } from './context';
import { truncate } from './text';

type Json = Record<string, unknown>;

function asObject(value: unknown): Json | null {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Json) : null;
}

function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

function servers(exec: Exec): McpServer[] {
  const list = exec.ctx.settings.mcpServers;
  return Array.isArray(list) ? list.filter((s) => s && typeof s.name === 'string' && typeof s.command === 'string') : [];
}

function serverArgs(server: McpServer): string[] {
  return Array.isArray(server.args) ? server.args.map(String) : [];
}

function rpcError(answer: Json | null): string | null {
  const error = answer?.error;
  if (error === undefined || error === null) return null;
  const message = asObject(error)?.message;
  return typeof message === 'string' && message ? message : JSON.stringify(error);
}

function toolLine(tool: unknown): string {
  const t = asObject(tool);
  const name = typeof t?.name === 'string' ? t.name : String(t?.name ?? '');
  const description = typeof t?.description === 'string' ? t.description : '';
  return description ? `${name}（${description.slice(0, 60)}）` : name;
}

export async function mcpList(exec: Exec, args: ToolArgs): Promise<ToolResult> {
  const all = servers(exec);
  if (all.length === 0) return { ok: false, summary: '未配置 MCP 服务器（设置 → 扩展 中添加）' };
  const wanted = argString(args, 'server');
  const lines: string[] = [];
  for (const server of wanted ? all.filter((s) => s.name === wanted) : all) {
    try {
      const listed = mcpCall({ command: server.command, args: serverArgs(server), method: 'tools/list', timeoutSecs: 60 });
      const answer = asObject(await untilStopped(listed, exec.ctx.signal));
      const error = rpcError(answer);
      if (error) throw new Error(error);
      const tools = asObject(answer?.result)?.tools;
      lines.push(`[${server.name}] ${(Array.isArray(tools) ? tools : []).map(toolLine).join('、')}`);
    } catch (e) {
      lines.push(`[${server.name}] 启动失败：${messageOf(e)}`);
    }
  }
  return { ok: true, summary: truncate(lines.join('\n')) };
}

export async function mcpCallTool(exec: Exec, args: ToolArgs): Promise<ToolResult> {
  const name = argString(args, 'server');
  const server = servers(exec).find((s) => s.name === name);
  if (!server) return { ok: false, summary: `未配置 MCP 服务器 ${name}（设置 → 扩展 中添加）` };
  const callArgs = asObject(args.args) ?? {};
  const called = mcpCall({
    command: server.command,
    args: serverArgs(server),
    method: 'tools/call',
    mcpParams: { name: argString(args, 'tool'), arguments: callArgs },
    timeoutSecs: 120,
  });
  const answer = asObject(await untilStopped(called, exec.ctx.signal));
  const error = rpcError(answer);
  if (error) return { ok: false, summary: `MCP 错误：${error}` };
  const result = asObject(answer?.result);
  const content = Array.isArray(result?.content) ? result.content : [];
  const text = content
    .map((item) => asObject(item)?.text)
    .filter((t): t is string => typeof t === 'string')
    .join('\n')
    .trim();
  const summary = text || (JSON.stringify(answer?.result ?? null) ?? '').slice(0, 1000);
  return { ok: result?.isError !== true, summary: truncate(summary) };
}
