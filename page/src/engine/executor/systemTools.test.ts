import * as nodeFs from 'node:fs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installDiskHost } from './testing/diskHost';
import { toolContext } from './testing/context';
import { toolExecutor } from './index';
import { resetBridgeCachesForTests } from '../../host/hostBridge';
import { CONTROL_BAR_MS, createEngine } from '../createEngine';

const host = installDiskHost();
const run = toolExecutor.execute;

beforeEach(() => {
  host.reset();
  resetBridgeCachesForTests();
});
afterEach(() => vi.useRealTimers());

function shellRuns() {
  return host.calls.filter((c) => c.cmd === 'shell_run').map((c) => c.args.args);
}

describe('shell.run', () => {
  it.each([
    ['a silent command', 'true', true, '(无输出)'],
    ['output lines', 'echo one; echo two >&2', true, 'one\ntwo\n'],
  ])('%s', async (_n, command, ok, summary) => {
    const result = await run('shell.run', { command }, toolContext());
    expect(result.ok).toBe(ok);
    // The two streams have separate pumps; only the lines' presence is fixed.
    expect(result.summary.split('\n').sort()).toEqual(summary.split('\n').sort());
    expect((result.data as { shellId: number }).shellId).toBeGreaterThan(0);
  });

  it('runs in the workspace and passes the time limit and shell', async () => {
    const dir = host.path('ws');
    nodeFs.mkdirSync(dir);
    const result = await run('shell.run', { cmd: 'pwd', timeout_secs: '30' }, toolContext({ workspacePath: ` ${dir} ` }));
    expect(result.summary).toBe(`${dir}\n`);
    expect(shellRuns()[0]).toMatchObject({ command: 'pwd', cwd: dir, shell: 'cmd', timeout_secs: 30 });
  });

  it.each([
    ['bash runs bash syntax', 'bash', '[[ a == a ]] && echo yes', true, 'yes\n'],
    ['sh runs a POSIX line', 'SH', 'x=1; echo "v$x"', true, 'v1\n'],
    ['an unknown shell is refused in words', 'zsh', 'echo no', false, '不支持的 shell「zsh」：可用 cmd、powershell、bash、sh'],
  ])('%s', async (_n, shell, command, ok, summary) => {
    const result = await run('shell.run', { command, shell }, toolContext());
    expect(result).toMatchObject({ ok, summary });
    if (!ok) expect(shellRuns()).toEqual([]);
  });

  it('runs where relative file paths land when no workspace is set, and resolves a relative cwd there', async () => {
    const root = await run('shell.run', { command: 'pwd' }, toolContext());
    const written = await run('filesystem.write', { path: 'made-here.txt', content: 'x' }, toolContext());
    expect(written.ok).toBe(true);
    expect((await run('shell.run', { command: 'ls made-here.txt' }, toolContext())).summary).toBe('made-here.txt\n');
    nodeFs.mkdirSync(`${root.summary.trim()}/sub`, { recursive: true });
    expect((await run('shell.run', { command: 'pwd', cwd: 'sub' }, toolContext())).summary).toBe(`${root.summary.trim()}/sub\n`);
  });

  it('reports a Host time-out as a failure', async () => {
    host.override('shell_run', () => {
      setTimeout(() => host.emit('shell://output', { shellId: 9, stream: 'exit', text: 'timeout: 超时已终止进程树' }), 5);
      return 9;
    });
    expect(await run('shell.run', { command: 'sleep 999' }, toolContext())).toEqual({
      ok: false,
      summary: '(超时已终止)',
      data: { shellId: 9 },
    });
  });

  it('refuses an empty command without starting anything', async () => {
    expect(await run('shell.run', {}, toolContext())).toEqual({ ok: false, summary: 'shell.run 缺少 command 参数' });
    expect(shellRuns()).toEqual([]);
  });
});

describe('software and runtimes', () => {
  it('passes a name with shell characters as one argument, so nothing else runs', async () => {
    const marker = host.path('pwned');
    const name = `zz-no-such-package; touch ${marker}`;
    const result = await run('software.search', { query: name }, toolContext());
    expect(result.ok).toBe(true);
    expect(shellRuns()[0]).toEqual({ command: 'apt-cache', args: ['search', name], cwd: null, timeout_secs: 120, shell: null });
    expect(nodeFs.existsSync(marker)).toBe(false);
  }, 60_000);

  it.each([
    ['a control character', 'vim\nrm -rf ~'],
    ['an option', '--purge'],
    ['nothing', '  '],
  ])('refuses a package name with %s', async (_n, id) => {
    const result = await run('software.install', { id }, toolContext());
    expect(result.ok).toBe(false);
    expect(shellRuns()).toEqual([]);
  });

  it.each([
    ['linux', 'node', { command: 'pkexec', args: ['apt-get', 'install', '-y', 'nodejs'] }],
    ['linux', 'NodeJS', { command: 'pkexec', args: ['apt-get', 'install', '-y', 'nodejs'] }],
    [
      'windows',
      'nodejs',
      {
        command: 'winget',
        args: ['install', '--id', 'OpenJS.NodeJS.LTS', '-e', '--silent', '--accept-package-agreements', '--accept-source-agreements'],
      },
    ],
  ] as const)('%s: env.install %s', async (platform, runtime, expected) => {
    host.setPlatform(platform);
    host.override('shell_run', () => {
      setTimeout(() => host.emit('shell://output', { shellId: 4, stream: 'exit', text: 'done' }), 5);
      return 4;
    });
    expect(await run('env.install', { runtime }, toolContext())).toEqual({ ok: true, summary: '（无输出）' });
    expect(shellRuns()[0]).toMatchObject({ ...expected, timeout_secs: 1800, shell: null });
  });

  it.each([
    ['linux', '不支持的一键环境：rust（可用 java/python/node/go/git；其他环境用 software.install 传 apt ID）'],
    ['windows', '不支持的一键环境：rust（可用 java/python/node/go/git；其他环境用 software.install 传 winget ID）'],
  ] as const)('%s: refuses an unknown runtime', async (platform, summary) => {
    host.setPlatform(platform);
    expect(await run('env.install', { runtime: 'rust' }, toolContext())).toEqual({ ok: false, summary });
  });
});

describe('MCP', () => {
  const servers = [
    { name: 'docs', command: 'docs-server', args: ['--stdio'] },
    { name: 'broken', command: 'nope', args: [] },
  ];

  it('lists every server, a failing one as a start failure', async () => {
    host.override('mcp_call', ({ args }) => {
      if (args.command === 'nope') throw 'MCP 服务器启动失败: No such file or directory (os error 2)';
      return { jsonrpc: '2.0', id: 2, result: { tools: [{ name: 'search', description: 'd'.repeat(80) }, { name: 'read' }] } };
    });
    const result = await run('mcp.list', {}, toolContext({ mcpServers: servers }));
    expect(result.summary).toBe(
      `[docs] search（${'d'.repeat(60)}）、read\n[broken] 启动失败：MCP 服务器启动失败: No such file or directory (os error 2)`,
    );
    expect(await run('mcp.list', {}, toolContext())).toEqual({ ok: false, summary: '未配置 MCP 服务器（设置 → 扩展 中添加）' });
  });

  it.each([
    [
      'text content',
      {
        result: {
          content: [
            { type: 'text', text: ' a ' },
            { type: 'text', text: 'b' },
          ],
        },
      },
      true,
      'a \nb',
    ],
    ['an error result', { result: { isError: true, content: [{ type: 'text', text: 'bad input' }] } }, false, 'bad input'],
    ['a JSON-RPC error', { error: { code: -32601, message: 'Method not found' } }, false, 'MCP 错误：Method not found'],
    ['no text', { result: { content: [{ type: 'image' }] } }, true, '{"content":[{"type":"image"}]}'],
  ])('mcp.call with %s', async (_n, answer, ok, summary) => {
    host.override('mcp_call', () => ({ jsonrpc: '2.0', id: 2, ...answer }));
    expect(await run('mcp.call', { server: 'docs', tool: 'search', args: { q: 1 } }, toolContext({ mcpServers: servers }))).toEqual({
      ok,
      summary,
    });
    expect(host.calls.at(-1)!.args.args).toMatchObject({
      command: 'docs-server',
      args: ['--stdio'],
      method: 'tools/call',
      mcp_params: { name: 'search', arguments: { q: 1 } },
      timeout_secs: 120,
    });
  });

  it.each([
    [
      'an image, a resource link and structured content',
      {
        content: [
          { type: 'image', data: 'A'.repeat(4096), mimeType: 'image/png' },
          { type: 'resource_link', uri: 'file:///r.txt', name: 'r.txt' },
        ],
        structuredContent: { rows: 2 },
      },
      '[图片 image/png，约 3 KB]\n[资源链接] r.txt file:///r.txt\n结构化结果：{"rows":2}',
    ],
    [
      'structured content already given as text',
      { content: [{ type: 'text', text: '{"sum": 5}' }], structuredContent: { sum: 5 } },
      '{"sum": 5}',
    ],
    [
      'an embedded resource',
      {
        content: [
          { type: 'resource', resource: { uri: 'mem://a', text: '内容' } },
          { type: 'resource', resource: { uri: 'mem://b', mimeType: 'application/pdf' } },
        ],
      },
      '内容\n[资源 mem://b（application/pdf）]',
    ],
  ])('mcp.call passes on %s', async (_n, result, summary) => {
    host.override('mcp_call', () => ({ jsonrpc: '2.0', id: 7, result }));
    const out = await run('mcp.call', { server: 'docs', tool: 'search' }, toolContext({ mcpServers: servers }));
    expect(out.summary).toBe(summary);
  });

  it('keeps the image itself for models that take images', async () => {
    host.override('mcp_call', () => ({
      jsonrpc: '2.0',
      id: 7,
      result: { content: [{ type: 'image', data: 'iVBO', mimeType: 'image/png' }] },
    }));
    const out = await run('mcp.call', { server: 'docs', tool: 'shot' }, toolContext({ mcpServers: servers }));
    expect(out.data).toEqual({ images: [{ mimeType: 'image/png', data: 'iVBO' }], structuredContent: undefined });
  });

  it.each([
    ['a model that sees gets it as a picture', true, true],
    ['a text-only model gets the text summary alone', false, false],
  ])('an MCP image result: %s', async (_n, imageInput, attached) => {
    // A PNG's signature and header: 2x3 pixels, all a picture needs to be sized.
    const png = Buffer.alloc(33);
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).copy(png);
    png.writeUInt32BE(13, 8);
    png.write('IHDR', 12);
    png.writeUInt32BE(2, 16);
    png.writeUInt32BE(3, 20);
    const data = png.toString('base64');
    host.override('mcp_call', () => ({ jsonrpc: '2.0', id: 7, result: { content: [{ type: 'image', data, mimeType: 'image/png' }] } }));
    const provider = { kind: 'openai_compatible' as const, endpoint: 'http://127.0.0.1:9/v1', modelId: 'm', timeoutSecs: 30, imageInput };
    const out = await run('mcp.call', { server: 'docs', tool: 'shot' }, toolContext({ mcpServers: servers, provider }));
    expect(out.image).toEqual(attached ? { mediaType: 'image/png', data } : undefined);
    expect(out.summary.includes('图片已附在本条消息中')).toBe(attached);
  });

  it("a long listing of six servers keeps every server, each shortened, with its tools' arguments", async () => {
    const names = ['alpha', 'beta', 'gamma', 'delta', 'epsilon', 'zeta'];
    host.override('mcp_call', ({ args }) => ({
      jsonrpc: '2.0',
      id: 2,
      result: {
        tools: Array.from({ length: 30 }, (_, i) => ({
          name: `${args.server}_tool${i}`,
          description: '说明'.repeat(20),
          inputSchema: { type: 'object', properties: { path: { type: 'string' }, depth: { type: 'number' } }, required: ['path'] },
        })),
      },
    }));
    const many = names.map((name) => ({ name, command: `${name}-server`, args: [] }));
    const out = await run('mcp.list', {}, toolContext({ mcpServers: many }));
    expect(out.summary.length).toBeLessThanOrEqual(4000);
    const lines = out.summary.split('\n');
    expect(lines.map((l) => l.slice(1, l.indexOf(']')))).toEqual(names);
    for (const [i, line] of lines.entries()) {
      expect(line).toContain(`${names[i]}_tool0（`);
      expect(line).toContain('参数：path: string（必填）, depth: number');
      expect(line).toContain(`其余用 mcp.list 传 server="${names[i]}" 查看`);
    }
    // One server asked for by name gets the room the six shared.
    const one = await run('mcp.list', { server: 'beta' }, toolContext({ mcpServers: many }));
    expect(one.summary.split('、').length).toBeGreaterThan(lines[1].split('、').length * 3);
  });

  it('names the server, its secrets by credential key and the workspace as its root', async () => {
    host.override('mcp_call', () => ({ jsonrpc: '2.0', id: 3, result: { tools: [{ name: 'a' }, { name: 'b' }] } }));
    const configured = [
      {
        name: 'web',
        command: '',
        args: [],
        url: 'http://127.0.0.1:9/mcp',
        headers: { 'X-Team': 't1' },
        secretHeaders: ['Authorization'],
        disabledTools: ['b'],
      },
      { name: 'keyed', command: 'srv', args: ['-v'], env: { MODE: 'x' }, secretEnv: ['API_KEY'] },
    ];
    const ctx = toolContext({ mcpServers: configured, workspacePath: ' /home/u/work ' });
    expect((await run('mcp.list', { server: 'web' }, ctx)).summary).toBe('[web] a');
    expect(host.calls.at(-1)!.args.args).toMatchObject({
      server: 'web',
      command: '',
      url: 'http://127.0.0.1:9/mcp',
      headers: { 'X-Team': 't1' },
      secret_headers: { Authorization: 'mcp.web.header.Authorization' },
      secret_env: {},
      roots: ['/home/u/work'],
    });
    await run('mcp.list', { server: 'keyed' }, ctx);
    expect(host.calls.at(-1)!.args.args).toMatchObject({
      server: 'keyed',
      command: 'srv',
      args: ['-v'],
      env: { MODE: 'x' },
      secret_env: { API_KEY: 'mcp.keyed.env.API_KEY' },
      url: '',
    });
    expect(await run('mcp.call', { server: 'web', tool: 'b' }, ctx)).toEqual({ ok: false, summary: 'MCP 工具 b 已在设置中停用' });
  });

  it('names a server that is not configured', async () => {
    expect(await run('mcp.call', { server: 'x' }, toolContext())).toEqual({
      ok: false,
      summary: '未配置 MCP 服务器 x（设置 → 扩展 中添加）',
    });
  });
});

describe('screen, input, clock and downloads', () => {
  it('keeps the control bar on until 90 seconds after the last input', async () => {
    vi.useFakeTimers();
    host.override('input_click', () => null);
    const seen: boolean[] = [];
    window.addEventListener('quv-computer-control', (e) => seen.push((e as CustomEvent).detail.on));
    const engine = createEngine();
    expect((await run('input.click', { x: '10', y: 20, double: true }, toolContext({}, 'c_test', engine))).summary).toBe(
      '已在 (10, 20) 双击',
    );
    await vi.advanceTimersByTimeAsync(60_000);
    expect((await run('input.click', {}, toolContext({}, 'c_test', engine))).summary).toBe('已在 (0, 0) 单击');
    await vi.advanceTimersByTimeAsync(CONTROL_BAR_MS - 1);
    expect(seen).toEqual([true, true]);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen).toEqual([true, true, false]);
  });

  it('describes a capture, the clock and a download', async () => {
    host.override('screen_capture', () => ({ path: '/tmp/quvera-shots/a.png', screen: '1920x1080', size: 153_600 }));
    host.override('download_file', () => ({ path: host.path('downloads', 'x.zip'), name: 'x.zip', size: 3_145_728 }));
    expect((await run('screen.capture', {}, toolContext())).summary).toBe(
      '已截屏：/tmp/quvera-shots/a.png（屏幕 1920x1080，150KB）。需要识别图中文字时调用 screen.ocr 并传此路径。',
    );
    expect((await run('system.time', {}, toolContext())).summary).toBe(
      `本地时间：${new Date(0).toLocaleString('zh-CN', { hour12: false })}（UTC 1970-01-01T00:00:00.000Z）`,
    );
    const ctx = toolContext();
    expect((await run('download.file', { url: 'https://example.com/x.zip' }, ctx)).summary).toBe(
      `已下载：${host.path('downloads', 'x.zip')}（3.00 MB，已存到最大空闲盘 Quvera/downloads）`,
    );
    expect(ctx.artifacts.artifacts).toEqual([{ path: host.path('downloads', 'x.zip'), name: 'x.zip', size: 3_145_728 }]);
    expect((await run('download.file', { url: 'file:///etc/passwd' }, ctx)).ok).toBe(false);
  });
});

describe('a stop during a Host command that cannot be cancelled', () => {
  it.each([
    ['download.file', 'download_file', { url: 'https://example.com/big.iso' }],
    ['mcp.call', 'mcp_call', { server: 'docs', tool: 'search' }],
  ])('%s stops waiting at once and drops the late answer', async (tool, cmd, args) => {
    let answer: (value: unknown) => void = () => {};
    host.override(cmd, () => new Promise((resolve) => (answer = resolve)));
    const controller = new AbortController();
    const ctx = { ...toolContext({ mcpServers: [{ name: 'docs', command: 'docs-server', args: [] }] }), signal: controller.signal };
    const pending = run(tool, args, ctx);
    await vi.waitFor(() => expect(host.calls.map((c) => c.cmd)).toContain(cmd));
    controller.abort();
    await expect(pending).rejects.toThrow('已停止');
    answer({ path: host.path('late.iso'), name: 'late.iso', size: 1, result: {} });
    await new Promise((r) => setTimeout(r, 5));
    expect(ctx.artifacts.artifacts).toEqual([]);
  });
});
