// What the Host's commands answer, where the answer is a record.

export interface FileDescription {
  path: string;
  name: string;
  size: number;
  exists: boolean;
}

export interface CaptureRecord {
  path: string;
  screen: string;
  size: number;
}

export interface DownloadRecord {
  path: string;
  name: string;
  size: number;
}

export interface DirEntry {
  name: string;
  is_dir: boolean;
  size: number;
}

export interface StatRecord {
  exists: boolean;
  size: number;
  modified_ms: number;
}

export interface DriveRecord {
  letter: string;
  free_gb: number;
  total_gb: number;
}

/** The LAN relay as the Host runs it. */
export interface LanInfo {
  listening: boolean;
  port: number;
  addresses: string[];
  key: string;
}

/** A rectangle in physical pixels of the virtual screen, the pixels clicks use. */
export interface ScreenBox {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface TextBox extends ScreenBox {
  text: string;
}

export interface OcrBoxes {
  path: string;
  /** The boxes are screen pixels (a capture of this program's); else pixels of the picture. */
  screen: boolean;
  text: string;
  lines: (TextBox & { words: TextBox[] })[];
}

export interface ScreenElement extends ScreenBox {
  id: string;
  role: string;
  name: string;
  states: string[];
}

export interface ElementListing {
  window: ScreenBox & { title: string; pid: number };
  /** "accessibility": the window's own description; "ocr": its text lines stand in for elements. */
  source: 'accessibility' | 'ocr';
  elements: ScreenElement[];
  truncated: boolean;
}

export interface ClickedElement {
  id: string;
  role: string;
  name: string;
  x: number;
  y: number;
}

export interface McpServerStatus {
  server: string;
  state: 'running' | 'stopped' | 'failed' | 'starting';
  error: string;
  stderr: string[];
  starts: number;
  failures: number;
  started_ms: number;
  tools: unknown[] | null;
  tools_stale: boolean;
  era?: 'modern' | 'legacy';
  protocol_version?: string;
  server_info?: { name?: string; version?: string };
  pid?: number;
}

/** A conversation as the history lists it: its own fields, without the messages. */
export interface HistoryConversation {
  id: string;
  title?: string;
  updatedAt?: number;
  messageCount: number;
  [field: string]: unknown;
}

export interface HistorySearchHit {
  conversationId: string;
  messageId: string;
  title: string;
  snippet: string;
}

export interface HistoryInfo {
  bytes: number;
  conversations: number;
  messages: number;
}

export type HistoryImport = { imported: false } | { imported: true; conversations: number; messages: number; docs: number };
