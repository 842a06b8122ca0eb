// The Host's commands as the Page calls them: one entry per command of the Host's catalogue, with its
// arguments (type, required or default) and its result. commands.json is the Host's own catalogue
// (written by build/bin/quvera-catalogue, compared with the Host's table by its tests); commands.test.ts
// holds this map to it, so a command the Host adds or a default it changes fails until it is here.
import type {
  CaptureRecord,
  ClickedElement,
  DirEntry,
  DownloadRecord,
  DriveRecord,
  ElementListing,
  FileDescription,
  HistoryConversation,
  HistoryImport,
  HistoryInfo,
  HistorySearchHit,
  LanInfo,
  McpServerStatus,
  OcrBoxes,
  StatRecord,
} from './records';

type ArgType = 'string' | 'path' | 'u32' | 'u64' | 'i32' | 'bool' | 'string_list' | 'path_list' | 'string_map' | 'any' | 'record';

export interface Field<T = unknown, Required extends boolean = boolean> {
  readonly type: ArgType;
  readonly required: Required;
  readonly default?: T;
  readonly fields?: Record<string, Field>;
  /** Type only: what the Page passes. */
  readonly _value?: T;
}

type Fields = Record<string, Field>;

function field<T, R extends boolean>(type: ArgType, required: R, fallback?: T): Field<T, R> {
  return fallback === undefined ? { type, required } : { type, required, default: fallback };
}

function kinds<R extends boolean>(required: R) {
  return {
    string: (fallback?: string) => field<string, R>('string', required, fallback),
    path: (fallback?: string) => field<string, R>('path', required, fallback),
    u32: (fallback?: number) => field<number, R>('u32', required, fallback),
    u64: (fallback?: number) => field<number, R>('u64', required, fallback),
    i32: (fallback?: number) => field<number, R>('i32', required, fallback),
    bool: (fallback?: boolean) => field<boolean, R>('bool', required, fallback),
    stringList: (fallback?: string[]) => field<string[], R>('string_list', required, fallback),
    pathList: (fallback?: string[]) => field<string[], R>('path_list', required, fallback),
    stringMap: (fallback?: Record<string, string>) => field<Record<string, string>, R>('string_map', required, fallback),
    any: () => field<unknown, R>('any', required),
  };
}

const req = kinds(true);
const opt = kinds(false);

function record<F extends Fields>(fields: F): Field<ArgsOf<F>, true> {
  return { type: 'record', required: true, fields };
}

type ValueOf<F> = F extends Field<infer T, boolean> ? T : never;
type RequiredKeys<F extends Fields> = { [K in keyof F]: F[K] extends Field<unknown, true> ? K : never }[keyof F];
type OptionalKeys<F extends Fields> = Exclude<keyof F, RequiredKeys<F>>;
/** The argument object of a command: its required fields, and its optional ones (absent or null take the default). */
export type ArgsOf<F extends Fields> = { [K in RequiredKeys<F>]: ValueOf<F[K]> } & { [K in OptionalKeys<F>]?: ValueOf<F[K]> | null };

export interface CommandSpec<F extends Fields = Fields> {
  readonly runs: 'sync' | 'async';
  readonly args: F;
}

function command<F extends Fields>(runs: 'sync' | 'async', args: F): CommandSpec<F> {
  return { runs, args };
}

export const COMMANDS = {
  shell_run: command('sync', {
    args: record({
      command: req.string(),
      args: opt.stringList([]),
      cwd: opt.path(),
      timeout_secs: opt.u64(120),
      shell: opt.string(),
    }),
  }),
  shell_kill: command('sync', {
    shellId: req.u32(),
  }),
  fs_read: command('sync', {
    path: req.path(),
    maxBytes: opt.u64(2_097_152),
  }),
  fs_write: command('sync', {
    path: req.path(),
    content: req.string(),
  }),
  fs_list: command('sync', {
    dir: req.path(),
  }),
  fs_stat: command('sync', {
    path: req.path(),
  }),
  fs_search: command('sync', {
    dir: req.path(),
    query: req.string(),
    limit: opt.u64(100),
  }),
  file_meta: command('sync', {
    paths: req.pathList(),
  }),
  copy_file: command('sync', {
    src: req.path(),
    dst: req.path(),
  }),
  read_file_b64: command('sync', {
    path: req.path(),
  }),
  fs_real_path: command('sync', {
    path: req.path(),
  }),
  settings_load: command('sync', {}),
  settings_save: command('sync', {
    json: req.string(),
  }),
  smart_root: command('async', {}),
  run_events_append: command('sync', {
    runId: req.string(),
    event: req.string(),
  }),
  run_events_load: command('sync', {
    runId: req.string(),
  }),
  memory_append: command('sync', {
    line: req.string(),
  }),
  memory_load: command('sync', {
    maxLines: opt.u64(4000),
  }),
  memory_manual_load: command('sync', {}),
  memory_manual_save: command('sync', {
    json: req.string(),
  }),
  schedules_load: command('sync', {}),
  schedules_save: command('sync', {
    json: req.string(),
  }),
  schedule_wake: command('sync', {
    atMs: req.u64(),
  }),
  backup_save: command('sync', {
    name: req.string(),
    text: req.string(),
  }),
  history_list: command('sync', {}),
  history_load: command('sync', {
    id: req.string(),
  }),
  history_put_conversation: command('sync', {
    conversation: req.any(),
  }),
  history_delete_conversation: command('sync', {
    id: req.string(),
  }),
  history_put_message: command('sync', {
    conversationId: req.string(),
    message: req.any(),
  }),
  history_patch_message: command('sync', {
    conversationId: req.string(),
    messageId: req.string(),
    patch: req.any(),
  }),
  history_delete_message: command('sync', {
    conversationId: req.string(),
    messageId: req.string(),
  }),
  history_doc_get: command('sync', {
    key: req.string(),
  }),
  history_doc_put: command('sync', {
    key: req.string(),
    value: req.any(),
  }),
  history_search: command('sync', {
    query: req.string(),
    limit: opt.u64(50),
  }),
  history_info: command('sync', {}),
  history_export: command('sync', {
    path: req.path(),
  }),
  history_import: command('sync', {
    source: req.string(),
    history: req.any(),
  }),
  credential_set: command('sync', {
    key: req.string(),
    secret: req.string(),
  }),
  credential_get: command('sync', {
    key: req.string(),
  }),
  credential_delete: command('sync', {
    key: req.string(),
  }),
  machine_name: command('sync', {}),
  system_time: command('sync', {}),
  autostart_get: command('sync', {}),
  autostart_set: command('sync', {
    enabled: req.bool(),
  }),
  clipboard_read: command('sync', {}),
  clipboard_write: command('sync', {
    text: req.string(),
  }),
  open_in_browser: command('sync', {
    url: req.string(),
  }),
  reveal_path: command('sync', {
    path: req.path(),
  }),
  drives_list: command('async', {}),
  dbg_log: command('sync', {
    line: req.string(),
  }),
  mcp_call: command('async', {
    args: record({
      command: req.string(),
      args: req.stringList(),
      env: req.stringMap(),
      method: req.string(),
      timeout_secs: opt.u64(),
      server: opt.string(),
      url: opt.string(),
      headers: opt.stringMap({}),
      secret_env: opt.stringMap({}),
      secret_headers: opt.stringMap({}),
      roots: opt.stringList([]),
      mcp_params: req.any(),
    }),
  }),
  mcp_status: command('sync', {}),
  mcp_log: command('sync', {
    server: req.string(),
    lines: opt.u64(400),
  }),
  mcp_stop: command('sync', {
    server: req.string(),
  }),
  mcp_restart: command('sync', {
    server: req.string(),
  }),
  mcp_sync: command('sync', {
    servers: req.any(),
  }),
  mcp_elicitation_answer: command('sync', {
    id: req.string(),
    result: req.any(),
  }),
  screen_capture: command('async', {}),
  screen_ocr: command('async', {
    path: req.path(),
  }),
  input_click: command('sync', {
    x: req.i32(),
    y: req.i32(),
    double: req.bool(),
  }),
  input_keys: command('async', {
    keys: req.string(),
  }),
  windows_list: command('async', {}),
  screen_ocr_boxes: command('async', {
    path: opt.path(),
    x: opt.i32(),
    y: opt.i32(),
    w: opt.i32(),
    h: opt.i32(),
  }),
  screen_elements: command('async', {
    window: opt.string(),
  }),
  input_click_element: command('async', {
    id: req.string(),
    double: opt.bool(false),
  }),
  start_voice_typing: command('sync', {}),
  download_file: command('async', {
    url: req.string(),
    filename: opt.string(),
  }),
  preview_register: command('sync', {
    path: req.path(),
  }),
  preview_unregister: command('sync', {
    token: req.string(),
  }),
  preview_page_put: command('sync', {
    html: req.string(),
  }),
  preview_page_drop: command('sync', {
    id: req.string(),
  }),
  remote_save_file: command('sync', {
    name: req.string(),
    contentB64: req.string(),
  }),
  remote_tasks_ready: command('sync', {}),
  remote_lan_info: command('sync', {
    renew: opt.bool(false),
  }),
  remote_approval_post: command('sync', {
    id: req.string(),
    request: req.any(),
  }),
  remote_approval_close: command('sync', {
    id: req.string(),
    decision: req.string(),
    by: req.string(),
  }),
} as const;

export type CommandName = keyof typeof COMMANDS;
export type CommandArgs<K extends CommandName> = ArgsOf<(typeof COMMANDS)[K]['args']>;

/** What each command answers (Invoke indexes it by command name, so a command without an entry does not compile). */
export interface CommandResults {
  shell_run: number;
  shell_kill: boolean;
  fs_read: string;
  fs_write: null;
  fs_list: DirEntry[];
  fs_stat: StatRecord;
  fs_search: string[];
  file_meta: FileDescription[];
  copy_file: number;
  read_file_b64: string;
  fs_real_path: string;
  settings_load: string;
  settings_save: null;
  smart_root: string;
  run_events_append: null;
  run_events_load: string[];
  memory_append: null;
  memory_load: string[];
  memory_manual_load: string;
  memory_manual_save: null;
  schedules_load: string;
  schedules_save: null;
  schedule_wake: null;
  backup_save: string;
  history_list: HistoryConversation[];
  history_load: (HistoryConversation & { messages: unknown[] }) | null;
  history_put_conversation: { id: string };
  history_delete_conversation: { deleted: boolean };
  history_put_message: { id: string };
  history_patch_message: { id: string };
  history_delete_message: { deleted: boolean };
  history_doc_get: unknown;
  history_doc_put: { key: string };
  history_search: HistorySearchHit[];
  history_info: HistoryInfo;
  history_export: { conversations: number };
  history_import: HistoryImport;
  credential_set: null;
  credential_get: string | null;
  credential_delete: null;
  machine_name: string;
  system_time: { utc: string; unix_ms: number };
  autostart_get: { enabled: boolean };
  autostart_set: { enabled: boolean };
  clipboard_read: string;
  clipboard_write: null;
  open_in_browser: null;
  reveal_path: null;
  drives_list: DriveRecord[];
  dbg_log: null;
  mcp_call: unknown;
  mcp_status: McpServerStatus[];
  mcp_log: string[];
  mcp_stop: null;
  mcp_restart: null;
  mcp_sync: null;
  mcp_elicitation_answer: boolean;
  screen_capture: CaptureRecord;
  screen_ocr: string;
  input_click: null;
  input_keys: null;
  windows_list: string[];
  screen_ocr_boxes: OcrBoxes;
  screen_elements: ElementListing;
  input_click_element: ClickedElement;
  start_voice_typing: null;
  download_file: DownloadRecord;
  /** The folder's token: the first host label of its own preview site. */
  preview_register: string;
  preview_unregister: boolean;
  preview_page_put: string;
  preview_page_drop: null;
  remote_save_file: string;
  remote_tasks_ready: null;
  remote_lan_info: LanInfo | null;
  remote_approval_post: null;
  remote_approval_close: null;
}
