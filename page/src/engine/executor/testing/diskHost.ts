// Test stand-in for the Host: the commands the agent's tools use, done on a real temporary
// folder and with real processes, behind the same shell object the Host injects.
import { spawn, type ChildProcess } from 'node:child_process';
import * as nodeFs from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { COMMANDS } from '../../../host/commands';

type Handler = (args: any) => unknown;
type Listener = (payload: unknown) => void;

export interface DiskHost {
  root: string;
  data: string;
  calls: { cmd: string; args: any }[];
  /** Answers a command instead of the built-in behaviour (cleared by reset). */
  override(cmd: string, handler: Handler): void;
  emit(event: string, payload: unknown): void;
  setPlatform(p: 'linux' | 'windows'): void;
  /** A fresh working root and data folder; overrides and calls forgotten. */
  reset(): void;
  path(...parts: string[]): string;
}

function osError(e: unknown): string {
  const err = e as NodeJS.ErrnoException;
  return `${err.message} (os error ${typeof err.errno === 'number' ? -err.errno : 0})`;
}

function readText(path: string, maxBytes: number): string {
  const fd = nodeFs.openSync(path, 'r');
  try {
    const buffer = Buffer.alloc(Math.min(maxBytes, nodeFs.fstatSync(fd).size));
    const n = nodeFs.readSync(fd, buffer, 0, buffer.length, 0);
    return new TextDecoder('utf-8').decode(buffer.subarray(0, n));
  } finally {
    nodeFs.closeSync(fd);
  }
}

function search(dir: string, needle: string, limit: number, depth: number, out: string[]): void {
  if (depth === 7 || out.length >= limit) return;
  let entries: nodeFs.Dirent[];
  try {
    entries = nodeFs.readdirSync(dir, { withFileTypes: true });
  } catch {
    return;
  }
  for (const e of entries) {
    if (out.length >= limit) return;
    const full = join(dir, e.name);
    if (e.isDirectory()) {
      if (!['.git', 'dist', 'target', 'node_modules'].includes(e.name)) search(full, needle, limit, depth + 1, out);
    } else if (e.name.toLowerCase().includes(needle)) out.push(full);
  }
}

type Spec = { default?: unknown; fields?: Record<string, Spec> };

/** The arguments as the Host's handler sees them: an absent or null optional field takes its catalogue default. */
function withDefaults(cmd: string, args: Record<string, unknown>): Record<string, unknown> {
  const spec = (COMMANDS as Record<string, { args: Record<string, Spec> } | undefined>)[cmd];
  return spec ? fill(spec.args, args) : args;
}

function fill(fields: Record<string, Spec>, args: Record<string, unknown>): Record<string, unknown> {
  const out = { ...args };
  for (const [name, f] of Object.entries(fields)) {
    if (out[name] == null && f.default !== undefined) out[name] = structuredClone(f.default);
    else if (f.fields && out[name] && typeof out[name] === 'object') out[name] = fill(f.fields, out[name] as Record<string, unknown>);
  }
  return out;
}

/** Where a write lands, the way the Host walks it: links followed (dangling ones too), ".." applied to the folders reached. */
function realPath(path: string): string {
  if (!path.startsWith('/')) throw new Error('Invalid argument (os error 22)');
  const pending = path.split('/').filter(Boolean).reverse();
  let resolved = '';
  let links = 0;
  while (pending.length > 0) {
    const part = pending.pop()!;
    if (part === '.') continue;
    if (part === '..') {
      resolved = resolved.slice(0, Math.max(0, resolved.lastIndexOf('/')));
      continue;
    }
    const candidate = `${resolved}/${part}`;
    let link = false;
    try {
      link = nodeFs.lstatSync(candidate).isSymbolicLink();
    } catch {
      link = false;
    }
    if (!link) {
      resolved = candidate;
      continue;
    }
    if (++links > 40) throw new Error('Too many levels of symbolic links (os error 40)');
    const target = nodeFs.readlinkSync(candidate);
    if (target.startsWith('/')) resolved = '';
    pending.push(...target.split('/').filter(Boolean).reverse());
  }
  return resolved || '/';
}

export function installDiskHost(): DiskHost {
  const listeners = new Map<string, Set<Listener>>();
  const overrides = new Map<string, Handler>();
  const secrets = new Map<string, string>();
  let nextShell = 0;
  const processes = new Map<number, ChildProcess>();
  const emit = (event: string, payload: unknown) => {
    for (const cb of Array.from(listeners.get(event) ?? [])) cb(payload);
  };

  const host: DiskHost = {
    root: '',
    data: '',
    calls: [],
    override: (cmd, handler) => void overrides.set(cmd, handler),
    emit,
    setPlatform: (p) => void (shell.platform = p),
    reset() {
      const base = nodeFs.mkdtempSync(join(tmpdir(), 'quvera-tools-'));
      host.root = join(base, 'Quvera');
      host.data = join(base, 'data');
      nodeFs.mkdirSync(host.root, { recursive: true });
      nodeFs.mkdirSync(join(host.data, 'memory'), { recursive: true });
      overrides.clear();
      host.calls.length = 0;
      shell.platform = 'linux';
    },
    path: (...parts) => join(host.root, ...parts),
  };

  const builtIn: Record<string, Handler> = {
    fs_read: ({ path, maxBytes }) => readText(path, maxBytes),
    fs_write: ({ path, content }) => {
      if (dirname(path)) nodeFs.mkdirSync(dirname(path), { recursive: true });
      nodeFs.writeFileSync(path, content);
      return null;
    },
    fs_list: ({ dir }) =>
      nodeFs.readdirSync(dir, { withFileTypes: true }).map((e) => ({
        name: e.name,
        is_dir: e.isDirectory(),
        size: e.isDirectory() ? 0 : nodeFs.statSync(join(dir, e.name)).size,
      })),
    fs_stat: ({ path }) => {
      try {
        const s = nodeFs.statSync(path);
        return { exists: true, size: s.isDirectory() ? 0 : s.size, modified_ms: Math.trunc(s.mtimeMs) };
      } catch {
        return { exists: false, size: 0, modified_ms: 0 };
      }
    },
    fs_search: ({ dir, query, limit }) => {
      const out: string[] = [];
      search(dir, String(query).toLowerCase(), limit, 0, out);
      return out;
    },
    fs_real_path: ({ path }) => realPath(path),
    copy_file: ({ src, dst }) => {
      nodeFs.mkdirSync(dirname(dst), { recursive: true });
      nodeFs.copyFileSync(src, dst);
      return nodeFs.statSync(dst).size;
    },
    smart_root: () => host.root,
    memory_load: ({ maxLines }) => {
      const file = join(host.data, 'memory', 'rounds.jsonl');
      if (!nodeFs.existsSync(file)) return [];
      const lines = nodeFs.readFileSync(file, 'utf8').split('\n');
      if (lines[lines.length - 1] === '') lines.pop();
      return lines.slice(Math.max(0, lines.length - maxLines));
    },
    memory_append: ({ line }) => {
      nodeFs.appendFileSync(join(host.data, 'memory', 'rounds.jsonl'), `${line}\n`);
      return null;
    },
    memory_manual_load: () => {
      try {
        return nodeFs.readFileSync(join(host.data, 'memory', 'manual.json'), 'utf8');
      } catch {
        return '[]';
      }
    },
    memory_manual_save: ({ json }) => {
      nodeFs.writeFileSync(join(host.data, 'memory', 'manual.json'), json);
      return null;
    },
    system_time: () => ({ utc: new Date(0).toISOString(), unix_ms: 0 }),
    credential_set: ({ key, secret }) => {
      secrets.set(key, secret);
      return null;
    },
    credential_get: ({ key }) => secrets.get(key) ?? null,
    credential_delete: ({ key }) => {
      secrets.delete(key);
      return null;
    },
    shell_kill: ({ shellId }) => {
      const child = processes.get(shellId);
      if (!child?.pid) return false;
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        child.kill('SIGKILL');
      }
      return true;
    },
    dbg_log: () => null,
    run_events_append: () => null,
    // Real processes: "cmd" through /bin/sh -c as on Linux, anything else started directly.
    shell_run: ({ args }) => {
      const id = ++nextShell;
      // Each run leads its own process group, so a kill ends the whole tree as the Host's does.
      const options = { cwd: args.cwd || undefined, detached: true };
      const child =
        args.shell === 'cmd' ? spawn('/bin/sh', ['-c', args.command], options) : spawn(args.command, args.args, options);
      processes.set(id, child);
      child.once('exit', () => processes.delete(id));
      let open = 2;
      let failed = false;
      const pump = (stream: NodeJS.ReadableStream, name: string) => {
        let rest = '';
        stream.on('data', (d) => {
          const lines = (rest + d).split('\n');
          rest = lines.pop() ?? '';
          for (const text of lines) emit('shell://output', { shellId: id, stream: name, text });
        });
        stream.on('end', () => {
          if (rest) emit('shell://output', { shellId: id, stream: name, text: rest });
          if (--open === 0) finish();
        });
      };
      const finish = () => setTimeout(() => emit('shell://output', { shellId: id, stream: 'exit', text: 'done' }), 5);
      child.on('error', () => {
        failed = true;
      });
      pump(child.stdout!, 'stdout');
      pump(child.stderr!, 'stderr');
      return new Promise((resolve, reject) => {
        child.once('spawn', () => resolve(id));
        child.once('error', (e) => reject(`启动失败: ${osError(e)}`));
        if (failed) reject('启动失败');
      });
    },
  };

  const shell = {
    platform: 'linux' as 'linux' | 'windows',
    previewBase: '',
    async invoke(cmd: string, args?: any) {
      host.calls.push({ cmd, args });
      const override = overrides.get(cmd);
      const handler = override ?? builtIn[cmd];
      if (!handler) throw `Command ${cmd} not found`;
      try {
        // A test's own handler sees the arguments as sent; the built-in ones see them as the Host's do.
        return await handler(override ? (args ?? {}) : withDefaults(cmd, args ?? {}));
      } catch (e) {
        throw typeof e === 'string' ? e : osError(e);
      }
    },
    listen(event: string, cb: Listener) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(cb);
      return () => void listeners.get(event)!.delete(cb);
    },
    dialog: { open: async () => null, save: async () => null },
    http: { fetch: (url: string, init?: RequestInit) => fetch(url, init) },
  };

  const target = new EventTarget() as EventTarget & { __QUVERA__?: unknown };
  target.__QUVERA__ = shell;
  (globalThis as any).window = target;
  const store = new Map<string, string>();
  (globalThis as any).localStorage = {
    getItem: (k: string) => store.get(k) ?? null,
    setItem: (k: string, v: string) => void store.set(k, String(v)),
    removeItem: (k: string) => void store.delete(k),
    clear: () => store.clear(),
  };
  host.reset();
  return host;
}
