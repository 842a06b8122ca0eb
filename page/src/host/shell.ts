// Types of the shell object the Host injects as window.__QUVERA__ before the Page runs.

import type { CommandArgs, CommandName, CommandResults } from './commands';

interface DialogFilter {
  name: string;
  extensions: string[];
}

interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

interface FileDropEvent {
  type: 'enter' | 'over' | 'leave' | 'drop';
  paths: string[];
  position: { x: number; y: number };
}

export type Unlisten = () => void;

export interface QuveraShell {
  platform: 'linux' | 'windows';
  previewBase: string;
  invoke(cmd: string, args?: object): Promise<unknown>;
  listen(event: string, cb: (payload: unknown) => void): Unlisten;
  dialog: {
    open(opts: OpenDialogOptions): Promise<string | string[] | null>;
    save(opts: SaveDialogOptions): Promise<string | null>;
  };
  http: { fetch(url: string, init?: RequestInit): Promise<Response> };
  app: { version(): Promise<string> };
  /** Null in browser mode, where the browser owns the window. */
  window: {
    minimize(): Promise<void>;
    toggleMaximize(): Promise<void>;
    isMaximized(): Promise<boolean>;
    close(): Promise<void>;
    startDragging(): Promise<void>;
    onResized(cb: (payload: unknown) => void): Unlisten;
  } | null;
  tray: {
    /** `supported`: this shell can have a tray icon; `available`: the desktop took it. */
    state(): Promise<{ supported: boolean; available: boolean }>;
    setRemote(text: string): Promise<void>;
    onNewTask(cb: () => void): Unlisten;
  };
  process: { exit(code?: number): Promise<void>; relaunch(): Promise<void> };
  updater: {
    check(): Promise<unknown>;
    download(onEvent?: (event: unknown) => void): Promise<unknown>;
    install(): Promise<unknown>;
  };
  onFileDrop(cb: (event: FileDropEvent) => void): Unlisten;
}

declare global {
  interface Window {
    __QUVERA__?: QuveraShell;
  }
}

/** The injected shell, or null in a plain browser. */
export function getShell(): QuveraShell | null {
  return typeof window !== 'undefined' && window.__QUVERA__ ? window.__QUVERA__ : null;
}

/** Fixed when the module loads: whether the Page runs inside the Host. */
export const inHost: boolean = getShell() !== null;

/** The platform the Host runs on; a plain browser is taken to be this build's platform. */
export function platform(): 'linux' | 'windows' {
  return getShell()?.platform ?? 'linux';
}

/** A Host command through the typed map: its arguments are checked against the catalogue, its answer typed. */
export type Invoke = <K extends CommandName>(cmd: K, ...args: ArgsParam<K>) => Promise<CommandResults[K]>;
export type ArgsParam<K extends CommandName> = object extends CommandArgs<K> ? [args?: CommandArgs<K>] : [args: CommandArgs<K>];

let invokeCache: Invoke | null = null;

/** The shell's invoke function, or null in plain-browser mode. */
export async function getInvoke(): Promise<Invoke | null> {
  return invokeNow();
}

/**
 * The same, without waiting a turn of the event loop: a command asked for while an event is
 * handled leaves before the render that event causes, instead of after it.
 */
export function invokeNow(): Invoke | null {
  if (invokeCache) return invokeCache;
  const shell = getShell();
  if (!shell) return null;
  invokeCache = ((cmd: string, args?: object) => shell.invoke(cmd, args)) as Invoke;
  return invokeCache;
}

/** Subscribes to a Host event; a no-op in plain-browser mode. */
export function listenHost(event: string, cb: (payload: unknown) => void): Unlisten {
  const shell = getShell();
  if (!shell) return () => {};
  return shell.listen(event, cb);
}

/** Rejections from the Host carry a plain string; turn anything into an Error. */
export function asError(e: unknown): Error {
  if (e instanceof Error) return e;
  return new Error(typeof e === 'string' ? e : String(e));
}
