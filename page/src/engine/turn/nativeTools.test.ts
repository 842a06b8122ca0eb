import * as nodeFs from 'node:fs';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startModelServer, type ModelServer } from '../../../../e2e/fixtures/modelServer.mjs';
import { resetBridgeCachesForTests } from '../../host/hostBridge';
import { toolExecutor } from '../executor';
import { installDiskHost } from '../executor/testing/diskHost';
import { composeSystemPrompt } from '../prompt/systemPrompt';
import type { KeyValueStorage, Settings, ToolCallMode } from '../state/types';
import { createEngine, createStore, reply, settingsFor, startTurn, traceLabels, until, type Engine } from '../testing/harness';

const host = installDiskHost();
let server: ModelServer;
beforeAll(async () => {
  server = await startModelServer();
});
afterAll(() => server.close());
let engine: Engine;
let storage: KeyValueStorage & { items: Map<string, string> };
beforeEach(() => {
  host.reset();
  resetBridgeCachesForTests();
  const items = new Map<string, string>();
  storage = { items, getItem: (k) => items.get(k) ?? null, setItem: (k, v) => void items.set(k, v) };
  engine = createEngine({ storage });
  engine.installHooks({ executor: toolExecutor, composeSystemPrompt: ({ settings, skills }) => composeSystemPrompt({ settings, skills }) });
});
afterEach(() => server.reset());

type Route = 'openai' | 'anthropic';
type Json = Record<string, any>;

async function routeSettings(route: Route, patch: Partial<Settings> = {}, toolCalls?: ToolCallMode): Promise<Settings> {
  const kind = route === 'openai' ? ('openai_compatible' as const) : ('anthropic_compatible' as const);
  return settingsFor(server, {
    provider: { kind, endpoint: server.apiBase, modelId: 'test-model', timeoutSecs: 30, ...(toolCalls ? { toolCalls } : {}) },
    executionMode: 'full_access',
    workspacePath: host.root,
    ...patch,
  });
}

/** The results a request carries for native calls, by call id, in either protocol's form. */
function nativeResults(body: Json): Record<string, string> {
  const out: Record<string, string> = {};
  for (const m of body.messages as Json[]) {
    if (m.role === 'tool') out[m.tool_call_id] = m.content;
    if (Array.isArray(m.content))
      for (const b of m.content as Json[])
        if (b.type === 'tool_result') out[b.tool_use_id] = typeof b.content === 'string' ? b.content : '';
  }
  return out;
}

const toolNames = (body: Json): string[] => ((body.tools ?? []) as Json[]).map((t) => t.function?.name ?? t.name);

describe('native tool calls', () => {
  it.each<Route>(['openai', 'anthropic'])(
    '%s: read a.txt, read b.txt, write c.txt, with the results under their call ids',
    async (route) => {
      nodeFs.writeFileSync(host.path('a.txt'), '苹果 三元');
      nodeFs.writeFileSync(host.path('b.txt'), '苹果 四元');
      const store = createStore();
      server.scriptFor(
        route,
        { text: '先读 a。', nativeCalls: [{ id: 'call_a', name: 'filesystem-read', args: { path: host.path('a.txt') } }] },
        { nativeCalls: [{ id: 'call_b', name: 'filesystem-read', args: { path: host.path('b.txt') }, pieceChars: 3 }] },
        { nativeCalls: [{ id: 'call_c', name: 'filesystem-write', args: { path: 'c.txt', content: '三元 → 四元' } }] },
        { text: '已写好 c.txt。' },
      );
      const turn = startTurn(
        engine,
        store,
        await routeSettings(route, { executionMode: 'request' }),
        '读 a.txt 和 b.txt，把不同之处写进 c.txt',
      );
      // Each call goes through the permission dialog, answered as a user would.
      const asked: string[] = [];
      let ended = false;
      void turn.done.then(() => (ended = true));
      while (!ended) {
        await until(() => ended || store.getState().pendingPermission !== null);
        const pending = store.getState().pendingPermission;
        if (!pending) continue;
        asked.push(`${pending.tool} ${pending.detail}`);
        pending.resolve('allow_once');
        store.dispatch({ type: 'permission_advance' });
      }
      expect(asked[0]).toContain('filesystem.read');
      expect(asked[0]).toContain('a.txt');
      expect(asked.at(-1)).toContain('filesystem.write');

      expect(nodeFs.readFileSync(host.path('c.txt'), 'utf8')).toBe('三元 → 四元');
      const bodies = server.requests.map((r) => r.body as Json);
      expect(bodies).toHaveLength(4);
      // Every tool is offered with its argument schema, under a name the protocol takes.
      const first = bodies[0];
      expect(toolNames(first)).toEqual(expect.arrayContaining(['filesystem-read', 'filesystem-write', 'shell-run']));
      const read = (first.tools as Json[]).find((t) => (t.function?.name ?? t.name) === 'filesystem-read')!;
      expect(read.function?.parameters ?? read.input_schema).toMatchObject({ type: 'object', required: ['path'] });

      const writing = nativeResults(bodies[2]);
      expect(writing.call_a).toContain('苹果 三元');
      expect(writing.call_b).toContain('苹果 四元');
      expect(Object.keys(nativeResults(bodies[3])).sort()).toEqual(['call_a', 'call_b', 'call_c']);
      // The goal line follows the newest results.
      const last = JSON.stringify(bodies[2].messages.at(-1));
      expect(last).toContain('【任务目标（始终有效，完成前不得偏离）】读 a.txt 和 b.txt');
      expect(reply(store, turn.cid).text).toContain('已写好 c.txt。');
    },
  );

  it.each<Route>(['openai', 'anthropic'])('%s: two calls in one reply run in order and both answer', async (route) => {
    nodeFs.writeFileSync(host.path('x.txt'), 'X 内容');
    nodeFs.writeFileSync(host.path('y.txt'), 'Y 内容');
    const store = createStore();
    server.scriptFor(
      route,
      {
        nativeCalls: [
          { id: 'c1', name: 'filesystem-read', args: { path: host.path('x.txt') } },
          { id: 'c2', name: 'filesystem-read', args: { path: host.path('y.txt') } },
        ],
      },
      { text: '两份都读了。' },
    );
    const turn = startTurn(engine, store, await routeSettings(route), '读 x.txt 和 y.txt');
    await turn.done;
    const results = nativeResults(server.requests[1].body as Json);
    expect(results.c1).toContain('X 内容');
    expect(results.c2).toContain('Y 内容');
    const reads = host.calls.filter((c) => c.cmd === 'fs_read').map((c) => String(c.args.path));
    expect(reads.map((p) => p.slice(-5))).toEqual(['x.txt', 'y.txt']);
    expect(traceLabels(store, turn.cid).filter((l) => l === 'filesystem.read 成功')).toHaveLength(2);
  });

  it.each<Route>(['openai', 'anthropic'])(
    '%s: a 400 about tools is retried once by text tag, and the model is remembered',
    async (route) => {
      const store = createStore();
      const refusal =
        route === 'openai'
          ? { status: 400, body: { error: { message: 'tools are not supported for this model', type: 'invalid_request_error' } } }
          : { status: 400, body: { type: 'error', error: { type: 'invalid_request_error', message: 'tools: not supported' } } };
      server.scriptFor(route, refusal, { text: '你好。' });
      const turn = startTurn(engine, store, await routeSettings(route), '打招呼');
      await turn.done;
      expect(reply(store, turn.cid).text).toBe('你好。');
      expect(server.requests.map((r) => toolNames(r.body as Json).length > 0)).toEqual([true, false]);
      expect(traceLabels(store, turn.cid)).toContain('该模型不支持原生工具调用，已改用文本标记方式');

      server.scriptFor(route, { text: '再见。' });
      const next = startTurn(engine, store, await routeSettings(route), '道别');
      await next.done;
      expect(server.requests).toHaveLength(3);
      expect(toolNames(server.requests[2].body as Json)).toEqual([]);
      expect(reply(store, next.cid).text).toBe('再见。');
    },
  );

  it.each<Route>(['openai', 'anthropic'])(
    "%s: an MCP tool is its own function with its server's schema, run as mcp.call",
    async (route) => {
      const schema = { type: 'object', properties: { path: { type: 'string' } }, required: ['path'] };
      const asked: Json[] = [];
      host.override('mcp_call', ({ args }) => {
        asked.push(args);
        if (args.method === 'tools/list') {
          return { jsonrpc: '2.0', id: 1, result: { tools: [{ name: 'read_text_file', description: '读文本文件', inputSchema: schema }] } };
        }
        return { jsonrpc: '2.0', id: 2, result: { content: [{ type: 'text', text: `内容来自 ${args.mcp_params.arguments.path}` }] } };
      });
      const store = createStore();
      server.scriptFor(
        route,
        { nativeCalls: [{ id: 'm1', name: 'mcp__my_files__read_text_file', args: { path: '/srv/notes.txt' } }] },
        { text: '读到了。' },
      );
      const settings = await routeSettings(route, { mcpServers: [{ name: 'my-files', command: 'files-server', args: [] }] });
      const turn = startTurn(engine, store, settings, '用 MCP 读 notes');
      // mcp.call is high risk: the dialog shows the server, the tool and the arguments.
      await until(() => store.getState().pendingPermission !== null);
      const pending = store.getState().pendingPermission!;
      expect(pending.tool).toBe('mcp.call');
      expect(JSON.parse(pending.detail ?? '{}')).toEqual({ server: 'my-files', tool: 'read_text_file', args: { path: '/srv/notes.txt' } });
      pending.resolve('allow_once');
      store.dispatch({ type: 'permission_advance' });
      await turn.done;

      const first = server.requests[0].body as Json;
      const offered = (first.tools as Json[]).find((t) => (t.function?.name ?? t.name) === 'mcp__my_files__read_text_file')!;
      expect(offered.function?.parameters ?? offered.input_schema).toEqual(schema);
      expect(asked.find((a) => a.method === 'tools/call')).toMatchObject({
        server: 'my-files',
        mcp_params: { name: 'read_text_file', arguments: { path: '/srv/notes.txt' } },
      });
      expect(nativeResults(server.requests[1].body as Json).m1).toContain('内容来自 /srv/notes.txt');
      expect(reply(store, turn.cid).text).toBe('读到了。');
    },
  );

  it.each<[string, ToolCallMode | undefined, Route | 'vendor', boolean]>([
    ['auto on a custom endpoint', undefined, 'openai', true],
    ['set to native', 'native', 'anthropic', true],
    ['set to text tags', 'text', 'openai', false],
  ])('tools offered natively when %s', async (_name, mode, route, offered) => {
    const store = createStore();
    server.script({ text: '好。' });
    const turn = startTurn(engine, store, await routeSettings(route as Route, {}, mode), '你好');
    await turn.done;
    const body = server.requests[0].body as Json;
    expect(toolNames(body).length > 0).toBe(offered);
    // By text tag the system prompt carries every tool's arguments instead.
    const system = String(body.system ?? body.messages[0].content);
    expect(system).toContain('你是 Quvera');
    expect(system.includes('· filesystem.write：path: string（必填）, content: string（必填）, overwrite: boolean')).toBe(!offered);
    expect(system.includes('原生工具（function calling）')).toBe(offered);
  });
});

describe('pictures', () => {
  /** A PNG's signature and header: 4x4 pixels, all a picture needs to be sized. */
  function png(): Buffer {
    const out = Buffer.alloc(33);
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).copy(out);
    out.writeUInt32BE(13, 8);
    out.write('IHDR', 12);
    out.writeUInt32BE(4, 16);
    out.writeUInt32BE(4, 20);
    return out;
  }

  it.each<[string, Route, boolean, ToolCallMode]>([
    ['reaches a model that sees as an image part (native)', 'openai', true, 'native'],
    ['reaches a model that sees as an image part (text tags)', 'anthropic', true, 'text'],
    ['never reaches a text-only model', 'openai', false, 'native'],
  ])('a screenshot taken by the agent %s', async (_name, route, imageInput, mode) => {
    const shot = host.path('shot.png');
    nodeFs.writeFileSync(shot, png());
    host.override('screen_capture', () => ({ path: shot, screen: '4x4', size: 33 }));
    host.override('read_file_b64', ({ path }) => nodeFs.readFileSync(path).toString('base64'));
    const store = createStore();
    const call =
      mode === 'native'
        ? { nativeCalls: [{ id: 'cap', name: 'screen-capture', args: {} }] }
        : { toolCall: { name: 'screen.capture', args: {} } };
    server.scriptFor(route, call, { text: '看到了。' });
    const settings = await routeSettings(route, {}, mode);
    const turn = startTurn(engine, store, { ...settings, provider: { ...settings.provider, imageInput } }, '截个屏看看');
    await turn.done;
    expect(reply(store, turn.cid).text).toContain('看到了。');
    const data = png().toString('base64');
    const sent = server.requests[1].rawBody;
    expect(sent.includes(data)).toBe(imageInput);
    if (imageInput) {
      const last = (server.requests[1].body as Json).messages.at(-1);
      const part =
        route === 'openai'
          ? { type: 'image_url', image_url: { url: `data:image/png;base64,${data}` } }
          : { type: 'image', source: { type: 'base64', media_type: 'image/png', data } };
      expect(last.content).toContainEqual(part);
    }
  });
});
