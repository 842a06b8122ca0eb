// External tool servers over the Model Context Protocol: list their tools, call one. Each
// configured server keeps one session on the Host for the run, found again by its name.
import { mcpCall, type McpServerIdentity } from '../../host/hostBridge';
import type { McpServer } from '../state/types';
import { argString, type ToolArgs } from '../tools/catalog';
import type { ExternalTool, ToolResult } from '../tools/executor';
import { modelSeesImages, pictureForModel, PICTURE_MAX_BASE64 } from '../providers/vision';
import type { ChatImage } from '../providers/types';
import { untilStopped, type Exec } from './context';
import { truncate, TRUNCATE_LIMIT } from './text';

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

/** Where a secret environment variable or header of a server is kept in the credential store. */
export function mcpSecretKey(server: string, kind: 'env' | 'header', name: string): string {
  return `mcp.${server}.${kind}.${name}`;
}

function secretKeys(server: McpServer, kind: 'env' | 'header', names: string[] | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  for (const name of Array.isArray(names) ? names : []) if (typeof name === 'string') out[name] = mcpSecretKey(server.name, kind, name);
  return out;
}

// A record read back from a stored snapshot may hold anything; only text values are passed on.
function textRecord(value: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(asObject(value) ?? {})) if (typeof v === 'string') out[k] = v;
  return out;
}

/** What the Host needs to reach a server; the workspace is offered to it as its root. */
export function mcpServerIdentity(server: McpServer, workspacePath: string): McpServerIdentity {
  const root = workspacePath.trim();
  return {
    server: server.name,
    command: server.url ? '' : server.command,
    args: server.url ? [] : serverArgs(server),
    env: server.url ? {} : textRecord(server.env),
    url: typeof server.url === 'string' ? server.url : '',
    headers: server.url ? textRecord(server.headers) : {},
    secretEnv: server.url ? {} : secretKeys(server, 'env', server.secretEnv),
    secretHeaders: server.url ? secretKeys(server, 'header', server.secretHeaders) : {},
    roots: root ? [root] : [],
  };
}

function rpcError(answer: Json | null): string | null {
  const error = answer?.error;
  if (error === undefined || error === null) return null;
  const message = asObject(error)?.message;
  return typeof message === 'string' && message ? message : JSON.stringify(error);
}

/** "path: string（必填）, depth: number" from a tool's input schema: what mcp.call's args take. */
function schemaArgs(schema: unknown): string {
  const s = asObject(schema);
  const properties = asObject(s?.properties) ?? {};
  const required = new Set(Array.isArray(s?.required) ? s.required.map(String) : []);
  return Object.entries(properties)
    .map(([key, value]) => {
      const type = asObject(value)?.type;
      const shown = Array.isArray(type) ? type.join('|') : typeof type === 'string' ? type : 'any';
      return `${key}: ${shown}${required.has(key) ? '（必填）' : ''}`;
    })
    .join(', ');
}

function toolLine(tool: unknown): string {
  const t = asObject(tool);
  const name = typeof t?.name === 'string' ? t.name : String(t?.name ?? '');
  const description = typeof t?.description === 'string' ? t.description : '';
  const args = schemaArgs(t?.inputSchema);
  return `${name}${description ? `（${description.slice(0, 60)}）` : ''}${args ? ` 参数：${args}` : ''}`;
}

/**
 * Every server keeps its place in a long listing: each is given an even share of the room, and
 * what a server leaves unused goes to the others; a cut line says how to see the rest.
 */
function shareListing(blocks: { name: string; tools: string[] }[], limit = TRUNCATE_LIMIT): string {
  const full = blocks.map((b) => `[${b.name}] ${b.tools.join('、')}`);
  if (full.join('\n').length <= limit) return full.join('\n');
  let room = limit - blocks.length;
  const order = blocks.map((_, i) => i).sort((a, b) => full[a].length - full[b].length);
  const lines: string[] = new Array<string>(blocks.length);
  order.forEach((i, k) => {
    const share = Math.floor(room / (order.length - k));
    if (full[i].length <= share) {
      lines[i] = full[i];
    } else {
      const b = blocks[i];
      let line = `[${b.name}]`;
      let kept = 0;
      for (const tool of b.tools) {
        const note = `…（共 ${b.tools.length} 个工具，其余用 mcp.list 传 server="${b.name}" 查看）`;
        const next = `${line}${kept ? '、' : ' '}${tool}`;
        if (next.length + note.length > share) break;
        line = next;
        kept++;
      }
      lines[i] = kept < b.tools.length ? `${line} …（共 ${b.tools.length} 个工具，其余用 mcp.list 传 server="${b.name}" 查看）` : line;
    }
    room -= lines[i].length;
  });
  return lines.join('\n');
}

function disabled(server: McpServer, tool: string): boolean {
  return Array.isArray(server.disabledTools) && server.disabledTools.includes(tool);
}

export async function mcpList(exec: Exec, args: ToolArgs): Promise<ToolResult> {
  const all = servers(exec);
  if (all.length === 0) return { ok: false, summary: '未配置 MCP 服务器（设置 → 扩展 中添加）' };
  const wanted = argString(args, 'server');
  const blocks: { name: string; tools: string[] }[] = [];
  for (const server of wanted ? all.filter((s) => s.name === wanted) : all) {
    try {
      const listed = mcpCall({
        ...mcpServerIdentity(server, exec.ctx.settings.workspacePath ?? ''),
        method: 'tools/list',
        timeoutSecs: 60,
      });
      const answer = asObject(await untilStopped(listed, exec.ctx.signal));
      const error = rpcError(answer);
      if (error) throw new Error(error);
      const tools = asObject(answer?.result)?.tools;
      const offered = (Array.isArray(tools) ? tools : []).filter((t) => !disabled(server, String(asObject(t)?.name ?? '')));
      blocks.push({ name: server.name, tools: offered.map(toolLine) });
    } catch (e) {
      blocks.push({ name: server.name, tools: [`启动失败：${messageOf(e)}`] });
    }
  }
  // One server asked for by name may use the whole room.
  return { ok: true, summary: wanted ? truncate(shareListing(blocks, TRUNCATE_LIMIT * 4), TRUNCATE_LIMIT * 4) : shareListing(blocks) };
}

/** Both protocols take at most 128 functions; the catalogue's own take the first places. */
const MAX_NATIVE_MCP_TOOLS = 90;
const NATIVE_NAME_LIMIT = 64;

/** "mcp__<server>__<tool>" in the letters function names take, cut to their limit. */
function nativeName(server: string, tool: string, taken: Set<string>): string {
  const clean = (t: string) => t.replace(/[^A-Za-z0-9_]/g, '_');
  let name = `mcp__${clean(server)}__${clean(tool)}`.slice(0, NATIVE_NAME_LIMIT);
  for (let n = 2; taken.has(name); n++) name = `${name.slice(0, NATIVE_NAME_LIMIT - String(n).length - 1)}_${n}`;
  taken.add(name);
  return name;
}

/** Every enabled tool of every server that answers, with the server's own input schema. */
export async function mcpNativeTools(exec: Exec): Promise<ExternalTool[]> {
  const out: ExternalTool[] = [];
  const taken = new Set<string>();
  const listed = await Promise.all(
    servers(exec).map(async (server) => {
      try {
        const answer = asObject(
          await untilStopped(
            mcpCall({ ...mcpServerIdentity(server, exec.ctx.settings.workspacePath ?? ''), method: 'tools/list', timeoutSecs: 20 }),
            exec.ctx.signal,
          ),
        );
        const tools = asObject(answer?.result)?.tools;
        return { server, tools: Array.isArray(tools) ? tools : [] };
      } catch {
        // A server that does not start is still reachable through mcp.call, which says why.
        return { server, tools: [] };
      }
    }),
  );
  for (const { server, tools } of listed) {
    for (const raw of tools) {
      const t = asObject(raw);
      const tool = typeof t?.name === 'string' ? t.name : '';
      if (!tool || disabled(server, tool) || out.length >= MAX_NATIVE_MCP_TOOLS) continue;
      const schema = asObject(t?.inputSchema) ?? { type: 'object', properties: {} };
      const description = typeof t?.description === 'string' ? t.description.slice(0, 1000) : '';
      out.push({
        wire: { name: nativeName(server.name, tool, taken), description: `［MCP ${server.name}］${description}`, parameters: schema },
        server: server.name,
        tool,
      });
    }
  }
  return out;
}

function kilobytes(base64: string): number {
  return Math.round((base64.length * 3) / 4 / 1024);
}

interface McpImage {
  mimeType: string;
  data: string;
}

/** One content item as the model reads it; images are kept aside for models that take them. */
function contentLine(item: unknown, images: McpImage[]): string | null {
  const c = asObject(item);
  if (!c) return null;
  const str = (v: unknown) => (typeof v === 'string' ? v : '');
  switch (c.type) {
    case 'text':
      return typeof c.text === 'string' ? c.text : null;
    case 'image':
    case 'audio': {
      const data = str(c.data);
      if (!data) return null;
      const mimeType = str(c.mimeType) || '未知类型';
      if (c.type === 'image') images.push({ mimeType, data });
      return `[${c.type === 'image' ? '图片' : '音频'} ${mimeType}，约 ${kilobytes(data)} KB]`;
    }
    case 'resource_link': {
      const uri = str(c.uri);
      if (!uri) return null;
      const description = str(c.description);
      return `[资源链接] ${str(c.name) || uri} ${uri}${description ? `（${description}）` : ''}`;
    }
    case 'resource': {
      const r = asObject(c.resource);
      if (!r) return null;
      if (typeof r.text === 'string') return r.text;
      return `[资源 ${str(r.uri)}${str(r.mimeType) ? `（${str(r.mimeType)}）` : ''}]`;
    }
    default:
      return null;
  }
}

export async function mcpCallTool(exec: Exec, args: ToolArgs): Promise<ToolResult> {
  const name = argString(args, 'server');
  const server = servers(exec).find((s) => s.name === name);
  if (!server) return { ok: false, summary: `未配置 MCP 服务器 ${name}（设置 → 扩展 中添加）` };
  const tool = argString(args, 'tool');
  if (disabled(server, tool)) return { ok: false, summary: `MCP 工具 ${tool} 已在设置中停用` };
  const callArgs = asObject(args.args) ?? {};
  const called = mcpCall({
    ...mcpServerIdentity(server, exec.ctx.settings.workspacePath ?? ''),
    method: 'tools/call',
    mcpParams: { name: tool, arguments: callArgs },
    timeoutSecs: 120,
  });
  const answer = asObject(await untilStopped(called, exec.ctx.signal));
  const error = rpcError(answer);
  if (error) return { ok: false, summary: `MCP 错误：${error}` };
  const result = asObject(answer?.result);
  const content = Array.isArray(result?.content) ? result.content : [];
  const images: McpImage[] = [];
  const lines = content.map((item) => contentLine(item, images)).filter((t): t is string => t !== null);
  let text = lines.join('\n').trim();
  const structured = result?.structuredContent;
  if (structured !== undefined && structured !== null) {
    const json = JSON.stringify(structured);
    // Servers often repeat the structured result as text; it is given to the model once.
    if (!text.replace(/\s/g, '').includes(json)) text = `${text}${text ? '\n' : ''}结构化结果：${json}`;
  }
  const summary = text || (JSON.stringify(answer?.result ?? null) ?? '').slice(0, 1000);
  const out: ToolResult = { ok: result?.isError !== true, summary: truncate(summary) };
  if (images.length > 0 || structured !== undefined) out.data = { images, structuredContent: structured };
  // A model that sees gets the server's first picture itself with its next request.
  const picture = modelSeesImages(exec.ctx.settings) ? await imageForModel(images) : null;
  if (picture) {
    out.image = picture;
    out.summary = `${out.summary}\n（图片已附在本条消息中，可直接查看）`;
  }
  return out;
}

async function imageForModel(images: McpImage[]): Promise<ChatImage | null> {
  for (const { mimeType, data } of images) {
    if (mimeType === 'image/png') return pictureForModel(data).catch(() => null);
    if (mimeType === 'image/jpeg' && data.length <= PICTURE_MAX_BASE64) return { mediaType: 'image/jpeg', data };
  }
  return null;
}

/** Servers the user marked to start with the program are started now rather than on first use. */
export function startMcpServers(settings: { mcpServers: McpServer[]; workspacePath?: string }): void {
  for (const server of Array.isArray(settings.mcpServers) ? settings.mcpServers : []) {
    if (server?.autoStart !== true) continue;
    // A failure shows in the MCP window; the agent's first call tries again.
    void mcpCall({ ...mcpServerIdentity(server, settings.workspacePath ?? ''), method: 'tools/list', timeoutSecs: 60 }).catch(() => {});
  }
}
