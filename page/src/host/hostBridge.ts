// The Page's only path to the Host: one operation per command, each with its argument
// object and a fixed behaviour when the Page runs in a plain browser.
import type { CommandName, CommandResults } from './commands';
import { asError, getInvoke, getShell, inHost, invokeNow, listenHost, platform, type ArgsParam, type Invoke } from './shell';
import { dbg } from './log';
import type { DownloadRecord, DriveRecord, FileDescription, HistoryInfo, HistorySearchHit, McpServerStatus, ScreenBox } from './records';

export { inHost, getInvoke, dbg };
export type {
  HistoryInfo,
  HistorySearchHit,
  McpServerStatus,
  FileDescription,
  CaptureRecord,
  ScreenBox,
  TextBox,
  OcrBoxes,
  ScreenElement,
  ElementListing,
  ClickedElement,
  DownloadRecord,
  DirEntry,
  StatRecord,
  DriveRecord,
} from './records';

export interface SystemTime {
  utc: string;
  unixMs: number;
  local: string;
}

export interface ShellOutputEvent {
  shellId: number;
  stream: string;
  text: string;
}

export interface ShellRunRequest {
  command: string;
  args?: string[];
  cwd?: string;
  timeoutSecs?: number;
  shell?: string;
  onOutput?: (event: ShellOutputEvent) => void;
  /** Ends the process (shell_kill) and the wait when it fires. */
  signal?: AbortSignal;
}

export interface ShellRunResult {
  shellId: number;
  output: string;
  timedOut: boolean;
  stillRunning: boolean;
  /** The signal fired: the process was told to end and its output is what came until then. */
  stopped?: boolean;
}

export interface RecentShell {
  shellId: number;
  command: string;
  at: number;
}

export interface McpServerIdentity {
  /** The configured name: calls with the same name share one session on the Host. */
  server?: string;
  command: string;
  args?: string[];
  env?: Record<string, string>;
  url?: string;
  headers?: Record<string, string>;
  /** Variable or header name -> credential key; the Host reads the values itself. */
  secretEnv?: Record<string, string>;
  secretHeaders?: Record<string, string>;
  roots?: string[];
}

export interface McpCallSpec extends McpServerIdentity {
  method: string;
  mcpParams?: unknown;
  timeoutSecs?: number;
}

const NO_FS = '预览环境无文件系统能力';

function fail(message: string): Promise<never> {
  return Promise.reject(new Error(message));
}

async function call<K extends CommandName>(cmd: K, ...args: ArgsParam<K>): Promise<CommandResults[K]> {
  const invoke = invokeNow();
  if (!invoke) throw new Error(NO_FS);
  try {
    return await invoke(cmd, ...args);
  } catch (e) {
    throw asError(e);
  }
}

/** Runs `host` inside the Host, `plain` in a plain browser. */
async function either<T>(host: (invoke: Invoke) => Promise<T>, plain: () => T | Promise<T>): Promise<T> {
  const invoke = invokeNow();
  if (!invoke) return plain();
  try {
    return await host(invoke);
  } catch (e) {
    throw asError(e);
  }
}

export function defaultMachineName(): string {
  return platform() === 'windows' ? 'Windows PC' : 'Linux PC';
}

function lastComponent(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? '';
}

function parseLines<T>(lines: unknown): T[] {
  if (!Array.isArray(lines)) return [];
  const out: T[] = [];
  for (const line of lines) {
    if (typeof line !== 'string') continue;
    try {
      out.push(JSON.parse(line) as T);
    } catch {
      // A damaged line is skipped, never fatal.
    }
  }
  return out;
}

// ---- pickers ------------------------------------------------------------------

async function pick(label: string, opts: Parameters<NonNullable<ReturnType<typeof getShell>>['dialog']['open']>[0]) {
  const shell = getShell();
  if (!shell) return null;
  try {
    const answer = await shell.dialog.open(opts);
    if (answer == null) return null;
    return Array.isArray(answer) ? answer : [answer];
  } catch (e) {
    dbg(`${label} failed: ${asError(e).message}`);
    return null;
  }
}

export function pickFiles(): Promise<string[] | null> {
  return pick('pickFiles', { multiple: true, title: '选择附件（最多 8 个，单个 ≤ 500MB）' });
}

export function pickImages(): Promise<string[] | null> {
  return pick('pickImages', {
    multiple: true,
    title: '选择图片',
    filters: [{ name: '图片', extensions: ['png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp', 'svg', 'avif'] }],
  });
}

export async function pickDirectory(title: string): Promise<string | null> {
  const list = await pick('pickDirectory', { directory: true, multiple: false, title });
  return list?.[0] ?? null;
}

// ---- shell runs -----------------------------------------------------------------

const recentShells: RecentShell[] = [];

export function rememberShell(shellId: number, command: string): void {
  if (shellId <= 0 || recentShells.some((s) => s.shellId === shellId)) return;
  recentShells.unshift({ shellId, command: command.slice(0, 120), at: Date.now() });
  recentShells.length = Math.min(recentShells.length, 10);
}

export function recentShellSessions(): RecentShell[] {
  return recentShells.map((s) => ({ ...s }));
}

export async function shellRun(request: ShellRunRequest): Promise<ShellRunResult> {
  const invoke = await getInvoke();
  if (!invoke) {
    request.onOutput?.({ shellId: -1, stream: 'stderr', text: '（预览环境无本地 Shell 能力）' });
    return { shellId: -1, output: '', timedOut: false, stillRunning: false };
  }
  // A stopped turn starts nothing.
  if (request.signal?.aborted) return { shellId: -1, output: '', timedOut: false, stillRunning: false, stopped: true };
  let shellId: number | null = null;
  let finished = false;
  let timedOut = false;
  let output = '';
  const pending: ShellOutputEvent[] = [];
  let exited = () => {};
  const exit = new Promise<void>((resolve) => (exited = resolve));

  const handle = (event: ShellOutputEvent) => {
    if (finished || event.shellId !== shellId) return;
    if (event.stream === 'exit') {
      finished = true;
      if (typeof event.text === 'string' && event.text.startsWith('timeout')) timedOut = true;
      unlisten();
      exited();
      return;
    }
    output += `${event.text}\n`;
    request.onOutput?.(event);
  };
  // Subscribe first: a quick command may print and exit before shell_run answers.
  const unlisten = listenHost('shell://output', (payload) => {
    const event = payload as ShellOutputEvent;
    if (shellId === null) pending.push(event);
    else handle(event);
  });

  const timeoutSecs = request.timeoutSecs ?? 120;
  try {
    shellId = await invoke('shell_run', {
      args: {
        command: request.command,
        args: request.args ?? [],
        cwd: request.cwd ?? null,
        timeout_secs: timeoutSecs,
        shell: request.shell ?? null,
      },
    });
  } catch (e) {
    unlisten();
    throw asError(e);
  }
  const args = request.args ?? [];
  rememberShell(shellId, request.command + (args.length ? ` ${args.join(' ')}` : ''));
  for (const event of pending.splice(0)) handle(event);

  // The exit event ends the wait; so do a stop and, should the Host never send it, the deadline.
  const { signal } = request;
  await firstOf(exit, Math.max(5, timeoutSecs) * 1000, signal);
  if (!finished && signal?.aborted) {
    finished = true;
    unlisten();
    try {
      await shellKill(shellId);
    } catch (e) {
      dbg(`shell: kill ${shellId} failed ${asError(e).message}`);
    }
    return { shellId, output, timedOut: false, stillRunning: false, stopped: true };
  }
  return { shellId, output, timedOut, stillRunning: !finished };
}

function firstOf(event: Promise<void>, ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      signal?.removeEventListener('abort', done);
      resolve();
    };
    const timer = setTimeout(done, ms);
    signal?.addEventListener('abort', done, { once: true });
    if (signal?.aborted) done();
    void event.then(done);
  });
}

export function shellKill(shellId: number): Promise<boolean> {
  return either(
    (invoke) => invoke('shell_kill', { shellId }),
    () => false,
  );
}

// ---- local data ---------------------------------------------------------------------

export function loadProjects<T = unknown>(): T[] {
  try {
    const raw = localStorage.getItem('quve.projects');
    if (!raw) return [];
    const list = JSON.parse(raw);
    return Array.isArray(list) ? (list as T[]) : [];
  } catch {
    return [];
  }
}

// ---- machine ----------------------------------------------------------------------

export async function machineName(): Promise<string> {
  const invoke = await getInvoke();
  if (!invoke) return defaultMachineName();
  try {
    const name = await invoke('machine_name');
    return typeof name === 'string' && name ? name : defaultMachineName();
  } catch {
    return defaultMachineName();
  }
}

export function fileMeta(paths: string[]): Promise<FileDescription[]> {
  return either(
    (invoke) => invoke('file_meta', { paths }),
    () => paths.map((path) => ({ path, name: lastComponent(path), size: 0, exists: false })),
  );
}

export const computer = {
  capture: () =>
    either(
      (i) => i('screen_capture'),
      () => fail('预览环境无截屏能力'),
    ),
  ocr: (path: string) =>
    either(
      (i) => i('screen_ocr', { path }),
      () => fail('预览环境无 OCR 能力'),
    ),
  windows: () =>
    either(
      (i) => i('windows_list'),
      () => [] as string[],
    ),
  click: (x: number, y: number, double = false) =>
    either(
      (i) => i('input_click', { x, y, double }).then(() => undefined),
      () => fail('预览环境无鼠标控制'),
    ),
  keys: (keys: string) =>
    either(
      (i) => i('input_keys', { keys }).then(() => undefined),
      () => fail('预览环境无键盘控制'),
    ),
  /** A file's bytes in base64 (a screenshot for a model that sees). */
  readBase64: (path: string) =>
    either(
      (i) => i('read_file_b64', { path }),
      () => fail('预览环境无法读取图片'),
    ),
  /** Without a path the Host captures the screen first; a region is in screen pixels. */
  ocrBoxes: (path?: string, region?: Partial<ScreenBox>) =>
    either(
      (i) => i('screen_ocr_boxes', { ...(path ? { path } : {}), ...region }),
      () => fail('预览环境无 OCR 能力'),
    ),
  elements: (window?: string) =>
    either(
      (i) => i('screen_elements', window ? { window } : {}),
      () => fail('预览环境无法读取窗口元素'),
    ),
  clickElement: (id: string, double = false) =>
    either(
      (i) => i('input_click_element', { id, double }),
      () => fail('预览环境无鼠标控制'),
    ),
};

export async function startVoiceTyping(): Promise<boolean> {
  const invoke = await getInvoke();
  if (!invoke) return false;
  try {
    await invoke('start_voice_typing');
    return true;
  } catch {
    return false;
  }
}

// ---- files --------------------------------------------------------------------------

export const fs = {
  read: (path: string, maxBytes?: number) => call('fs_read', { path, maxBytes: maxBytes ?? null }),
  write: (path: string, content: string) => call('fs_write', { path, content }),
  list: (dir: string) => call('fs_list', { dir }),
  stat: (path: string) => call('fs_stat', { path }),
  /** Where a write to the absolute path really lands, every link on the way followed. */
  realPath: (path: string) => call('fs_real_path', { path }),
  search: (dir: string, query: string, limit?: number) => call('fs_search', { dir, query, limit: limit ?? null }),
};

/** Whether the session starts the program, as the system's own autostart entry says. */
export const autostart = {
  get: () => call('autostart_get', {}),
  set: (enabled: boolean) => call('autostart_set', { enabled }),
};

export function copyFile(src: string, dst: string): Promise<number> {
  return call('copy_file', { src, dst });
}

export async function revealPath(path: string): Promise<void> {
  await call('reveal_path', { path });
}

export function downloadFile(url: string, filename?: string): Promise<DownloadRecord> {
  return either(
    (i) => i('download_file', { url, filename: filename ?? null }),
    () => fail('预览环境无下载能力'),
  );
}

// ---- time and clipboard ----------------------------------------------------------------

function localTime(ms: number): string {
  return new Date(ms).toLocaleString('zh-CN', { hour12: false });
}

export function systemTime(): Promise<SystemTime> {
  return either(
    async (i) => {
      const t = await i('system_time');
      return { utc: t.utc, unixMs: t.unix_ms, local: localTime(t.unix_ms) };
    },
    () => {
      const now = Date.now();
      return { utc: new Date(now).toISOString(), unixMs: now, local: localTime(now) };
    },
  );
}

export const clipboard = {
  read: () =>
    either(
      (i) => i('clipboard_read'),
      () => '',
    ),
  write: (text: string) =>
    either(
      (i) => i('clipboard_write', { text }).then(() => undefined),
      () => undefined,
    ),
};

export function openInBrowser(url: string): Promise<void> {
  return either(
    (i) => i('open_in_browser', { url }).then(() => undefined),
    () => {
      window.open(url, '_blank');
    },
  );
}

// ---- credentials -------------------------------------------------------------------------

// Plain-browser stand-in: lives only as long as the page, never written anywhere.
const memoryCredentials = new Map<string, string>();

export const credentials = {
  set: (key: string, secret: string) =>
    either(
      (i) => i('credential_set', { key, secret }).then(() => undefined),
      () => void memoryCredentials.set(key, secret),
    ),
  get: (key: string) =>
    either(
      (i) => i('credential_get', { key }),
      () => memoryCredentials.get(key) ?? null,
    ),
  delete: (key: string) =>
    either(
      (i) => i('credential_delete', { key }).then(() => undefined),
      () => void memoryCredentials.delete(key),
    ),
};

// ---- stores -----------------------------------------------------------------------------

export const runEvents = {
  append: (runId: string, event: unknown) =>
    either(
      (i) => i('run_events_append', { runId, event: JSON.stringify(event) }).then(() => undefined),
      () => undefined,
    ),
  load: <T = unknown>(runId: string) =>
    either(
      async (i) => parseLines<T>(await i('run_events_load', { runId })),
      () => [] as T[],
    ),
};

export const memory = {
  append: async (record: unknown): Promise<void> => {
    const invoke = await getInvoke();
    if (!invoke) return;
    try {
      await invoke('memory_append', { line: JSON.stringify(record) });
    } catch {
      // Memory is best effort; a turn never fails for it.
    }
  },
  load: async <T = unknown>(maxLines = 4000): Promise<T[]> => {
    const invoke = await getInvoke();
    if (!invoke) return [];
    try {
      return parseLines<T>(await invoke('memory_load', { maxLines }));
    } catch {
      return [];
    }
  },
};

/** Keeps a copy in the data folder (never over an earlier copy); answers the path written. */
/** The size of the program's history store on disk, and what it holds. */
export function historyInfo(): Promise<HistoryInfo> {
  return call('history_info');
}

/** Messages of the whole history that hold `query`, newest conversation first. */
export function historySearch(query: string, limit = 50): Promise<HistorySearchHit[]> {
  return call('history_search', { query, limit });
}

export function backupSave(name: string, text: string): Promise<string> {
  return call('backup_save', { name, text });
}

let rootCache = '';

export async function smartRoot(force = false): Promise<string> {
  if (rootCache && !force) return rootCache;
  const invoke = await getInvoke();
  if (!invoke) return '';
  try {
    const root = await invoke('smart_root');
    rootCache = typeof root === 'string' ? root : '';
  } catch {
    rootCache = '';
  }
  return rootCache;
}

export function drivesList(): Promise<DriveRecord[]> {
  return either(
    (i) => i('drives_list'),
    () => [] as DriveRecord[],
  );
}

function mcpIdentity(spec: McpServerIdentity): { command: string; args: string[]; env: Record<string, string> } & Record<string, unknown> {
  const out: { command: string; args: string[]; env: Record<string, string> } & Record<string, unknown> = {
    command: spec.command,
    args: spec.args ?? [],
    env: spec.env ?? {},
  };
  if (spec.server !== undefined) {
    out.server = spec.server;
    out.url = spec.url ?? '';
    out.headers = spec.headers ?? {};
    out.secret_env = spec.secretEnv ?? {};
    out.secret_headers = spec.secretHeaders ?? {};
    out.roots = spec.roots ?? [];
  }
  return out;
}

export function mcpCall(spec: McpCallSpec): Promise<unknown> {
  return either(
    (i) =>
      i('mcp_call', {
        args: {
          ...mcpIdentity(spec),
          method: spec.method,
          mcp_params: spec.mcpParams ?? {},
          timeout_secs: spec.timeoutSecs ?? 60,
        },
      }),
    () => fail('预览环境无 MCP 能力'),
  );
}

export const mcpSessions = {
  status: () =>
    either(
      (i) => i('mcp_status'),
      () => [] as McpServerStatus[],
    ),
  log: (server: string) =>
    either(
      (i) => i('mcp_log', { server }),
      () => [] as string[],
    ),
  stop: (server: string) =>
    either(
      (i) => i('mcp_stop', { server }).then(() => undefined),
      () => undefined,
    ),
  restart: (server: string) =>
    either(
      (i) => i('mcp_restart', { server }).then(() => undefined),
      () => undefined,
    ),
  answer: (id: string, result: unknown) =>
    either(
      (i) => i('mcp_elicitation_answer', { id, result }),
      () => false,
    ),
  /** A server's question for the user (its message and the form it wants filled). */
  onQuestion: (cb: (q: { id: string; server: string; message: string; requestedSchema: unknown }) => void) =>
    listenHost('mcp://elicitation', (payload) => {
      const p = payload && typeof payload === 'object' ? (payload as Record<string, unknown>) : {};
      if (typeof p.id === 'string')
        cb({ id: p.id, server: String(p.server ?? ''), message: String(p.message ?? ''), requestedSchema: p.requestedSchema });
    }),
  /** Stops every server the list no longer holds as it is. */
  sync: (servers: McpServerIdentity[]) =>
    either(
      (i) => i('mcp_sync', { servers: servers.map(mcpIdentity) }).then(() => undefined),
      () => undefined,
    ),
};

export const fileSettings = {
  load: () =>
    either(
      (i) => i('settings_load'),
      () => '',
    ),
  save: (json: string) =>
    either(
      (i) => i('settings_save', { json }).then(() => undefined),
      () => undefined,
    ),
};

export { platformFetch } from './platformFetch';

/** The whole bridge as one object, for callers that prefer `hostBridge.fs.read(...)`. */
export const hostBridge = {
  get inHost() {
    return inHost;
  },
  getInvoke,
  dbg,
  machineName,
  pickFiles,
  pickImages,
  pickDirectory,
  fileMeta,
  computer,
  startVoiceTyping,
  shellRun,
  rememberShell,
  recentShellSessions,
  shellKill,
  loadProjects,
  fs,
  copyFile,
  revealPath,
  downloadFile,
  systemTime,
  clipboard,
  openInBrowser,
  credentials,
  runEvents,
  smartRoot,
  drivesList,
  memory,
  backupSave,
  mcpCall,
  mcpSessions,
  fileSettings,
};

/** Test hook: forget the in-memory caches. */
export function resetBridgeCachesForTests(): void {
  recentShells.length = 0;
  rootCache = '';
  memoryCredentials.clear();
}
