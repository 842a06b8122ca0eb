// A conversation as one self-contained HTML file: the answer dialect rendered to static markup,
// styles inline, no script and nothing fetched, so the file opens the same anywhere, offline.
import type { Conversation, Message, TraceItem } from '../../../engine';
import { parseBlocks, type Block } from '../markdown/blocks';
import { parseInline } from '../markdown/inline';
import { stamp } from './toMarkdown';

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!);
}

function inline(text: string): string {
  return parseInline(text)
    .map((s) => {
      const t = escapeHtml(s.text);
      switch (s.type) {
        case 'text':
          return t;
        case 'bold':
          return `<strong>${t}</strong>`;
        case 'italic':
          return `<em>${t}</em>`;
        case 'code':
          return `<code>${t}</code>`;
        case 'strike':
          return `<del>${t}</del>`;
        case 'math':
          return `<code class="math">${t}</code>`;
        case 'link':
          // Only web and mail addresses stay links: a "javascript:" one must not run when clicked.
          return /^(https?:|mailto:)/i.test(s.href) ? `<a href="${escapeHtml(s.href)}" rel="noreferrer">${t}</a>` : t;
      }
    })
    .join('');
}

function block(b: Block): string {
  switch (b.type) {
    case 'code': {
      const lang = b.lang ? ` class="language-${escapeHtml(b.lang)}"` : '';
      const label = b.lang ? `<div class="lang">${escapeHtml(b.lang)}</div>` : '';
      return `<figure class="code">${label}<pre><code${lang}>${escapeHtml(b.text)}</code></pre></figure>`;
    }
    case 'heading': {
      const level = Math.min(6, b.level + 1);
      return `<h${level}>${inline(b.text)}</h${level}>`;
    }
    case 'rule':
      return '<hr>';
    case 'math':
      // The file carries no script or fonts: TeX stays as written, which any reader can follow.
      return `<pre class="math">${escapeHtml(b.tex)}</pre>`;
    case 'quote':
      return `<blockquote>${b.paragraphs.map((p) => `<p>${inline(p)}</p>`).join('')}</blockquote>`;
    case 'list': {
      const tag = b.ordered ? 'ol' : 'ul';
      const item = (it: string) => {
        const task = /^\[([ xX])\] +/.exec(it);
        return task ? `<li>${task[1] === ' ' ? '☐' : '☑'} ${inline(it.slice(task[0].length))}</li>` : `<li>${inline(it)}</li>`;
      };
      return `<${tag}>${b.items.map(item).join('')}</${tag}>`;
    }
    case 'table': {
      const head = b.header.map((h) => `<th>${inline(h)}</th>`).join('');
      const rows = b.rows.map((r) => `<tr>${r.map((c) => `<td>${inline(c)}</td>`).join('')}</tr>`).join('');
      return `<table><thead><tr>${head}</tr></thead><tbody>${rows}</tbody></table>`;
    }
    case 'paragraph':
      return `<p>${b.text.split('\n').map(inline).join('<br>')}</p>`;
  }
}

function markdownToHtml(text: string): string {
  return parseBlocks(text).map(block).join('\n');
}

function traceHtml(trace: readonly TraceItem[]): string {
  const steps = trace
    .map((t) => {
      const detail = t.detail ? `<pre>${escapeHtml(t.detail)}</pre>` : '';
      return `<li><b>${escapeHtml(t.kind)}</b> ${escapeHtml(t.label)}${detail}</li>`;
    })
    .join('');
  return `<details class="trace"><summary>Agent Trace（${trace.length} 步）</summary><ol>${steps}</ol></details>`;
}

function messageHtml(m: Message): string {
  const who = m.role === 'user' ? '用户' : 'Quvera';
  const files = m.artifacts?.length
    ? `<ul class="files">${m.artifacts.map((a) => `<li><code>${escapeHtml(a.path)}</code>（${a.size} 字节）</li>`).join('')}</ul>`
    : '';
  const trace = m.trace?.length ? traceHtml(m.trace) : '';
  const earlier = (m.versions ?? [])
    .map(
      (v, k) =>
        `<details class="version"><summary>较早的回答 ${k + 1} · ${stamp(v.createdAt)}</summary>${markdownToHtml(v.text)}</details>`,
    )
    .join('');
  return (
    `<section class="msg msg--${m.role}"><header>${who} · ${stamp(m.createdAt)}</header>` +
    `<div class="body">${markdownToHtml(m.text)}</div>${trace}${files}${earlier}</section>`
  );
}

const STYLE = `
:root{color-scheme:light dark;--bg:#fff;--fg:#1d1d1f;--muted:#6e6e73;--line:#d2d2d7;--code:#f5f5f7;--user:#eef3ff}
@media (prefers-color-scheme:dark){:root{--bg:#161618;--fg:#f2f2f5;--muted:#a1a1a6;--line:#3a3a3c;--code:#232326;--user:#1e2433}}
body{margin:0;background:var(--bg);color:var(--fg);font:15px/1.65 system-ui,"Noto Sans SC","PingFang SC","Microsoft YaHei",sans-serif}
main{max-width:860px;margin:0 auto;padding:32px 20px}
h1{font-size:24px;margin:0 0 4px}.meta,.msg header{color:var(--muted);font-size:13px}
article+article{border-top:1px solid var(--line);margin-top:40px;padding-top:24px}
.msg{margin:20px 0;padding:12px 16px;border:1px solid var(--line);border-radius:10px}.msg--user{background:var(--user)}
pre{background:var(--code);padding:12px;border-radius:8px;overflow:auto;font:13px/1.5 ui-monospace,Consolas,monospace}
code{font-family:ui-monospace,Consolas,monospace}figure.code{margin:12px 0}.lang{color:var(--muted);font-size:12px}
table{border-collapse:collapse;margin:12px 0}th,td{border:1px solid var(--line);padding:4px 10px}
blockquote{border-left:3px solid var(--line);margin:0;padding-left:12px;color:var(--muted)}
details.trace,details.version{margin-top:8px;color:var(--muted)}details.trace pre{white-space:pre-wrap}`;

function article(conv: Conversation): string {
  const meta = `<div class="meta">创建于 ${stamp(conv.createdAt)} · ${conv.messages.length} 条消息</div>`;
  return `<article><h1>${escapeHtml(conv.title)}</h1>${meta}${conv.messages.map(messageHtml).join('\n')}</article>`;
}

export function conversationsHtml(convs: readonly Conversation[], title: string): string {
  return (
    '<!doctype html>\n<html lang="zh-CN"><head><meta charset="utf-8">' +
    // Nothing in the file may load or run anything: it is a record, not a page.
    `<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; img-src data:">` +
    `<meta name="viewport" content="width=device-width,initial-scale=1"><title>${escapeHtml(title)}</title>` +
    `<style>${STYLE}</style></head><body><main>\n${convs.map(article).join('\n')}\n</main></body></html>\n`
  );
}
