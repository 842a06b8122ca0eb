// A conversation as a Markdown file: each message under its speaker, the trace folded into a
// details block so that the answer stays readable and the steps stay one click away.
import type { Conversation, Message, TraceItem } from '../../../engine';

const SPEAKER: Record<Message['role'], string> = { user: '用户', assistant: 'Quvera' };

/** "2027-01-04 03:25" in the local time zone. */
export function stamp(ms: number): string {
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** A fence longer than any backtick run inside, so that a detail holding code cannot close it early. */
function fenced(text: string): string {
  const longest = Math.max(2, ...[...text.matchAll(/`+/g)].map((m) => m[0].length));
  const fence = '`'.repeat(longest + 1);
  return `${fence}\n${text}\n${fence}`;
}

function traceMarkdown(trace: readonly TraceItem[]): string {
  const steps = trace.map((t) => {
    const head = `- **${t.kind}** ${t.label.replace(/\n/g, ' ')}`;
    return t.detail ? `${head}\n\n${fenced(t.detail).replace(/^/gm, '  ')}` : head;
  });
  // Blank lines around the body let Markdown inside a details block render on common viewers.
  return `<details>\n<summary>Agent Trace（${trace.length} 步）</summary>\n\n${steps.join('\n')}\n\n</details>`;
}

function messageMarkdown(m: Message): string {
  const parts = [`## ${SPEAKER[m.role]} · ${stamp(m.createdAt)}`, m.text.trim() || '_（空）_'];
  if (m.trace?.length) parts.push(traceMarkdown(m.trace));
  if (m.artifacts?.length) parts.push(m.artifacts.map((a) => `- 文件：\`${a.path}\`（${a.size} 字节）`).join('\n'));
  // Earlier answers to the same question stay in the record, folded like the trace.
  (m.versions ?? []).forEach((v, k) =>
    parts.push(`<details>\n<summary>较早的回答 ${k + 1} · ${stamp(v.createdAt)}</summary>\n\n${v.text.trim()}\n\n</details>`),
  );
  return parts.join('\n\n');
}

export function conversationMarkdown(conv: Conversation): string {
  const head = `# ${conv.title}\n\n_创建于 ${stamp(conv.createdAt)} · ${conv.messages.length} 条消息_`;
  return [head, ...conv.messages.map(messageMarkdown)].join('\n\n') + '\n';
}

export function conversationsMarkdown(convs: readonly Conversation[]): string {
  return convs.map(conversationMarkdown).join('\n---\n\n');
}
