import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Listener = (payload: unknown) => void;

// A shell object like the Host's, whose commands the test answers.
function fakeShell(handler: (cmd: string, args: any) => unknown | Promise<unknown>) {
  const listeners = new Map<string, Set<Listener>>();
  const calls: { cmd: string; args: any }[] = [];
  return {
    calls,
    emit(event: string, payload: unknown) {
      for (const cb of Array.from(listeners.get(event) ?? [])) cb(payload);
    },
    listenerCount: (event: string) => listeners.get(event)?.size ?? 0,
    shell: {
      platform: 'linux',
      previewBase: '',
      invoke: async (cmd: string, args?: object) => {
        calls.push({ cmd, args });
        return handler(cmd, args);
      },
      listen: (event: string, cb: Listener) => {
        if (!listeners.has(event)) listeners.set(event, new Set());
        listeners.get(event)!.add(cb);
        return () => listeners.get(event)!.delete(cb);
      },
      dialog: { open: async () => null, save: async () => null },
      http: { fetch: (url: string, init?: RequestInit) => fetch(url, init) },
    },
  };
}

async function loadBridge(shell?: unknown) {
  vi.resetModules();
  (globalThis as any).window = shell ? { __QUVERA__: shell } : {};
  return import('./hostBridge');
}

afterEach(() => {
  vi.useRealTimers();
  delete (globalThis as any).window;
});

describe('shellRun', () => {
  it('keeps output and exit that arrive before shell_run answers, in order', async () => {
    const host = fakeShell((cmd) => {
      if (cmd !== 'shell_run') return null;
      // The process prints and exits while the reply is still on its way.
      host.emit('shell://output', { shellId: 7, stream: 'stdout', text: 'one' });
      host.emit('shell://output', { shellId: 8, stream: 'stdout', text: 'other run' });
      host.emit('shell://output', { shellId: 7, stream: 'stderr', text: 'two' });
      host.emit('shell://output', { shellId: 7, stream: 'exit', text: 'done' });
      host.emit('shell://output', { shellId: 7, stream: 'stdout', text: 'after exit' });
      return 7;
    });
    const bridge = await loadBridge(host.shell);
    const seen: string[] = [];
    const result = await bridge.shellRun({ command: 'dir', args: ['/b'], shell: 'cmd', onOutput: (e) => seen.push(e.text) });
    expect(result).toEqual({ shellId: 7, output: 'one\ntwo\n', timedOut: false, stillRunning: false });
    expect(seen).toEqual(['one', 'two']);
    expect(host.calls[0].args).toEqual({
      args: { command: 'dir', args: ['/b'], cwd: null, timeout_secs: 120, shell: 'cmd' },
    });
    expect(host.listenerCount('shell://output')).toBe(0);
    expect(bridge.recentShellSessions()[0]).toMatchObject({ shellId: 7, command: 'dir /b' });
  });

  it('reports a Host time-out, and only a text beginning "timeout" counts as one', async () => {
    for (const [text, timedOut] of [['timeout: 超时已终止进程树', true], ['done', false], ['killed: timeout', false]] as const) {
      const host = fakeShell(() => 3);
      const bridge = await loadBridge(host.shell);
      const run = bridge.shellRun({ command: 'x' });
      await new Promise((r) => setTimeout(r, 0));
      host.emit('shell://output', { shellId: 3, stream: 'exit', text });
      const result = await run;
      expect(result.timedOut).toBe(timedOut);
      expect(result.stillRunning).toBe(false);
    }
  });

  it.each([
    [1, 1, 5_000],
    [undefined, 120, 120_000],
    [30, 30, 30_000],
  ])('timeoutSecs %s sends %s and waits %s ms before giving up', async (given, sent, waitMs) => {
    vi.useFakeTimers();
    const host = fakeShell(() => 4);
    const bridge = await loadBridge(host.shell);
    let settled: any = null;
    void bridge.shellRun({ command: 'sleep 999', timeoutSecs: given }).then((r) => (settled = r));
    await vi.advanceTimersByTimeAsync(waitMs - 100);
    expect(settled).toBeNull();
    await vi.advanceTimersByTimeAsync(200);
    expect(settled).toEqual({ shellId: 4, output: '', timedOut: false, stillRunning: true });
    expect(host.calls[0].args.args.timeout_secs).toBe(sent);
    // Still subscribed: later output keeps flowing to the caller until the exit event.
    expect(host.listenerCount('shell://output')).toBe(1);
  });

  it('removes its subscription and passes the Host error on when the start fails', async () => {
    const host = fakeShell(() => Promise.reject('program not found (os error 2)'));
    const bridge = await loadBridge(host.shell);
    await expect(bridge.shellRun({ command: 'nope' })).rejects.toThrow('program not found (os error 2)');
    expect(host.listenerCount('shell://output')).toBe(0);
  });
});

describe('rememberShell', () => {
  it('keeps the ten newest, ignores known and non-positive ids, and cuts commands at 120 characters', async () => {
    const bridge = await loadBridge();
    for (let id = 1; id <= 11; id++) bridge.rememberShell(id, `cmd ${id}`);
    bridge.rememberShell(5, 'again');
    bridge.rememberShell(0, 'zero');
    bridge.rememberShell(-1, 'negative');
    bridge.rememberShell(12, 'y'.repeat(300));
    const list = bridge.recentShellSessions();
    expect(list.map((s) => s.shellId)).toEqual([12, 11, 10, 9, 8, 7, 6, 5, 4, 3]);
    expect(list[0].command).toBe('y'.repeat(120));
    expect(list.find((s) => s.shellId === 5)!.command).toBe('cmd 5');
  });
});

describe('plain-browser mode', () => {
  beforeEach(() => vi.useRealTimers());

  it('answers each operation with its fixed fallback', async () => {
    const bridge = await loadBridge();
    expect(bridge.inHost).toBe(false);
    expect(await bridge.getInvoke()).toBeNull();
    const failures: [string, () => Promise<unknown>][] = [
      ['预览环境无截屏能力', () => bridge.computer.capture()],
      ['预览环境无 OCR 能力', () => bridge.computer.ocr('a.png')],
      ['预览环境无鼠标控制', () => bridge.computer.click(1, 2)],
      ['预览环境无键盘控制', () => bridge.computer.keys('^c')],
      ['预览环境无文件系统能力', () => bridge.fs.read('a')],
      ['预览环境无文件系统能力', () => bridge.fs.write('a', 'b')],
      ['预览环境无文件系统能力', () => bridge.fs.list('a')],
      ['预览环境无文件系统能力', () => bridge.fs.stat('a')],
      ['预览环境无文件系统能力', () => bridge.fs.search('a', 'b')],
      ['预览环境无文件系统能力', () => bridge.copyFile('a', 'b')],
      ['预览环境无文件系统能力', () => bridge.revealPath('a')],
      ['预览环境无下载能力', () => bridge.downloadFile('https://x/y')],
      ['预览环境无 MCP 能力', () => bridge.mcpCall({ command: 'x', method: 'tools/list' })],
    ];
    for (const [message, op] of failures) await expect(op()).rejects.toThrow(message);

    expect(await bridge.computer.windows()).toEqual([]);
    expect(await bridge.startVoiceTyping()).toBe(false);
    expect(await bridge.shellKill(3)).toBe(false);
    expect(await bridge.clipboard.read()).toBe('');
    expect(await bridge.clipboard.write('x')).toBeUndefined();
    expect(await bridge.runEvents.load('r1')).toEqual([]);
    expect(await bridge.runEvents.append('r1', { a: 1 })).toBeUndefined();
    expect(await bridge.memory.load()).toEqual([]);
    expect(await bridge.memory.append({ a: 1 })).toBeUndefined();
    expect(await bridge.smartRoot()).toBe('');
    expect(await bridge.drivesList()).toEqual([]);
    expect(await bridge.fileSettings.load()).toBe('');
    expect(await bridge.fileSettings.save('{}')).toBeUndefined();
    expect(await bridge.machineName()).toBe('Linux PC');
    expect(await bridge.pickFiles()).toBeNull();
    expect(await bridge.pickImages()).toBeNull();
    expect(await bridge.pickDirectory('选择')).toBeNull();
    expect(bridge.loadProjects()).toEqual([]);

    const seen: unknown[] = [];
    expect(await bridge.shellRun({ command: 'ls', onOutput: (e) => seen.push(e) })).toEqual({
      shellId: -1, output: '', timedOut: false, stillRunning: false,
    });
    expect(seen).toEqual([{ shellId: -1, stream: 'stderr', text: '（预览环境无本地 Shell 能力）' }]);

    expect(await bridge.fileMeta(['C:\\a\\b.txt', '/x/y/z.md', 'plain'])).toEqual([
      { path: 'C:\\a\\b.txt', name: 'b.txt', size: 0, exists: false },
      { path: '/x/y/z.md', name: 'z.md', size: 0, exists: false },
      { path: 'plain', name: 'plain', size: 0, exists: false },
    ]);

    expect(await bridge.credentials.get('never')).toBeNull();
    await bridge.credentials.set('k', 's');
    expect(await bridge.credentials.get('k')).toBe('s');
    await bridge.credentials.delete('k');
    expect(await bridge.credentials.get('k')).toBeNull();

    const t = await bridge.systemTime();
    expect(t.utc).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(Math.abs(t.unixMs - Date.now())).toBeLessThan(5_000);
    expect(t.local).toBe(new Date(t.unixMs).toLocaleString('zh-CN', { hour12: false }));

    const opened: unknown[] = [];
    (globalThis as any).window.open = (...a: unknown[]) => opened.push(a);
    await bridge.openInBrowser('https://example.com/');
    expect(opened).toEqual([['https://example.com/', '_blank']]);
  });
});

describe('inside the Host', () => {
  it('sends the documented argument objects and applies the documented defaults', async () => {
    const host = fakeShell((cmd) => (cmd === 'memory_load' || cmd === 'run_events_load' ? ['{"a":1}', 'not json', '{"b":2}'] : null));
    const bridge = await loadBridge(host.shell);
    expect(await bridge.memory.load()).toEqual([{ a: 1 }, { b: 2 }]);
    expect(await bridge.runEvents.load('r')).toEqual([{ a: 1 }, { b: 2 }]);
    await bridge.runEvents.append('r', { type: 'x' });
    await bridge.mcpCall({ command: 'npx', method: 'tools/list' });
    await bridge.fs.read('p');
    await bridge.fs.search('d', 'q');
    await bridge.downloadFile('https://a/b');
    expect(host.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['memory_load', { maxLines: 4000 }],
      ['run_events_load', { runId: 'r' }],
      ['run_events_append', { runId: 'r', event: '{"type":"x"}' }],
      ['mcp_call', { args: { command: 'npx', args: [], env: {}, method: 'tools/list', mcp_params: {}, timeout_secs: 60 } }],
      ['fs_read', { path: 'p', maxBytes: null }],
      ['fs_search', { dir: 'd', query: 'q', limit: null }],
      ['download_file', { url: 'https://a/b', filename: null }],
    ]);
  });

  it('swallows or replaces the failures the callers expect to be quiet', async () => {
    const host = fakeShell(() => Promise.reject('broken'));
    const bridge = await loadBridge(host.shell);
    expect(await bridge.memory.load()).toEqual([]);
    await expect(bridge.memory.append({})).resolves.toBeUndefined();
    expect(await bridge.machineName()).toBe('Linux PC');
    expect(await bridge.smartRoot()).toBe('');
    expect(await bridge.startVoiceTyping()).toBe(false);
    await expect(bridge.fs.read('x')).rejects.toThrow('broken');
    await expect(bridge.credentials.get('x')).rejects.toThrow('broken');
  });

  it('caches the working root until asked to refresh it', async () => {
    let n = 0;
    const host = fakeShell(() => `/home/u/Quvera${++n}`);
    const bridge = await loadBridge(host.shell);
    expect(await bridge.smartRoot()).toBe('/home/u/Quvera1');
    expect(await bridge.smartRoot()).toBe('/home/u/Quvera1');
    expect(await bridge.smartRoot(true)).toBe('/home/u/Quvera2');
  });

  it('logs pickers that fail and answers null', async () => {
    const host = fakeShell(() => null);
    (host.shell.dialog as any).open = async () => {
      throw 'no portal';
    };
    const bridge = await loadBridge(host.shell);
    expect(await bridge.pickImages()).toBeNull();
    await new Promise((r) => setTimeout(r, 0));
    expect(host.calls).toContainEqual({ cmd: 'dbg_log', args: { line: 'pickImages failed: no portal' } });
  });
});

describe('platformFetch', () => {
  it('classifies requests for the log and never writes the query part', async () => {
    const { createServer } = await import('node:http');
    const server = createServer((_, res) => res.end('{"status":"pending"}'));
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
    const port = (server.address() as any).port;
    const host = fakeShell(() => null);
    const bridge = await loadBridge(host.shell);
    const res = await bridge.platformFetch(`http://127.0.0.1:${port}/api/device/poll?code=SECRET42`);
    expect(await res.json()).toEqual({ status: 'pending' });
    await bridge.platformFetch(`http://127.0.0.1:${port}/api/ai/chat`, { method: 'POST', body: '{}' });
    await new Promise((r) => setTimeout(r, 20));
    const lines = host.calls.filter((c) => c.cmd === 'dbg_log').map((c) => c.args.line as string);
    expect(lines).toContain(`pfetch[poll] GET http://127.0.0.1:${port}/api/device/poll`);
    expect(lines).toContain('pfetch[poll] resolved 200');
    expect(lines).toContain(`pfetch[chat] POST http://127.0.0.1:${port}/api/ai/chat`);
    expect(lines.join('\n')).not.toContain('SECRET42');
    server.close();
  });
});
