// Attachments and recall references of the composer, and the text a turn hands to the model.
import type { Message } from '../../../engine';

export interface Attachment {
  path: string;
  name: string;
  size: number;
  exists: boolean;
}

export interface RecallRef {
  id: string;
  n: number;
}

const MAX_ATTACHMENTS = 8;
const MAX_ATTACHMENT_BYTES = 500 * 1024 * 1024;
const MAX_RECALLS = 4;
const RECALL_QUOTE_CHARS = 4000;

export const RECALL_MIME = 'text/quve-recall';
const RECALL_TEXT_PREFIX = 'quve-recall:';

/** Size as chips and the turn text show it: no space, at least 1KB. */
export function attachmentSize(bytes: number): string {
  const n = Number.isFinite(bytes) ? bytes : 0;
  if (n >= 1024 ** 3) return `${(n / 1024 ** 3).toFixed(1)}GB`;
  if (n >= 1024 ** 2) return `${(n / 1024 ** 2).toFixed(1)}MB`;
  return `${Math.max(1, Math.round(n / 1024))}KB`;
}

export function extensionBadge(name: string): string {
  const dot = name.lastIndexOf('.');
  const ext = dot >= 0 ? name.slice(dot + 1) : '';
  return ext ? ext.toUpperCase().slice(0, 4) : '文件';
}

export interface AddResult {
  list: Attachment[];
  added: number;
  notices: string[];
}

export function addAttachments(current: readonly Attachment[], entries: readonly Attachment[]): AddResult {
  const list = current.slice();
  const notices: string[] = [];
  let overCount = false;
  let added = 0;
  for (const entry of entries) {
    if (list.some((a) => a.path === entry.path)) continue;
    if (list.length >= MAX_ATTACHMENTS) {
      overCount = true;
      continue;
    }
    if (entry.size > MAX_ATTACHMENT_BYTES) {
      notices.push(`「${entry.name}」超过 500MB，已跳过`);
      continue;
    }
    list.push(entry);
    added++;
  }
  if (overCount) notices.push(`最多 ${MAX_ATTACHMENTS} 个附件，超出部分未添加`);
  return { list, added, notices };
}

/** The turn number of a user message: user messages up to and including it, at least 1. */
function turnNumber(messages: readonly Message[], id: string): number {
  const at = messages.findIndex((m) => m.id === id);
  if (at < 0) return 1;
  const count = messages.slice(0, at + 1).filter((m) => m.role === 'user').length;
  return count || 1;
}

export type RecallAdd = { ok: true; list: RecallRef[] } | { ok: false; notice: string | null };

export function addRecall(current: readonly RecallRef[], messages: readonly Message[], id: string): RecallAdd {
  if (current.some((r) => r.id === id)) return { ok: false, notice: null };
  if (current.length >= MAX_RECALLS) return { ok: false, notice: `回忆引用最多 ${MAX_RECALLS} 轮` };
  return { ok: true, list: [...current, { id, n: turnNumber(messages, id) }] };
}

/** The message id a recall drop carries, from its typed item or its plain text. */
export function recallIdFromDrop(typed: string, plain: string): string | null {
  if (typed) return typed;
  if (plain.startsWith(RECALL_TEXT_PREFIX)) return plain.slice(RECALL_TEXT_PREFIX.length) || null;
  return null;
}

function recallBlock(messages: readonly Message[], ref: RecallRef): string | null {
  const at = messages.findIndex((m) => m.id === ref.id);
  if (at < 0) return null;
  let body = '';
  for (let i = at; i < messages.length; i++) {
    const m = messages[i];
    if (i > at && m.role === 'user') break;
    body += `${m.role === 'user' ? '用户：' : '助手：'}${m.text.slice(0, RECALL_QUOTE_CHARS)}\n`;
  }
  return `[对话回忆·第${ref.n}轮]（用户拖入引用，供检索；界面上仅显示轮次，不展示本段内容）\n${body.trim()}`;
}

/** The text the model receives: the typed text, then recalled turns, then the attached files. */
export function buildTurnText(
  typed: string,
  messages: readonly Message[],
  recalls: readonly RecallRef[],
  attachments: readonly Attachment[],
): string {
  let text = typed.trim();
  const blocks = recalls.map((r) => recallBlock(messages, r)).filter((b): b is string => b !== null);
  if (blocks.length) text += `\n\n${blocks.join('\n\n')}`;
  if (attachments.length) {
    const lines = attachments.map((a, i) => `[附件${i + 1}] ${a.path} (${attachmentSize(a.size)})`);
    text += `\n\n已附加本地文件（可用 filesystem/shell 工具按路径处理）：\n${lines.join('\n')}`;
  }
  return text;
}
