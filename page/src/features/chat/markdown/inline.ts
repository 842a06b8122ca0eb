// Inline spans, found left to right by one pattern. Span contents are plain text: no nesting.
// Inline math is "$…$" with no space just inside either mark and no digit right after the closing
// one, so that prices ("$5 或 $10") stay text.

export type Span =
  | { type: 'text'; text: string }
  | { type: 'bold' | 'italic' | 'code' | 'strike' | 'math'; text: string }
  | { type: 'link'; text: string; href: string };

const SPAN =
  /\*\*(.+?)\*\*|__(.+?)__|\*([^\s*](?:[^*]*?[^\s*])?)\*|_([^\s_](?:[^_]*?[^\s_])?)_|`([^`]+)`|~~(.+?)~~|\[([^\]]+)\]\(([^\s)]+)\)|\$([^\s$](?:[^$\n]*?[^\s$\\])?)\$(?!\d)/g;

export function parseInline(text: string): Span[] {
  const out: Span[] = [];
  let last = 0;
  for (const m of text.matchAll(SPAN)) {
    const at = m.index ?? 0;
    if (at > last) out.push({ type: 'text', text: text.slice(last, at) });
    if (m[1] !== undefined || m[2] !== undefined) out.push({ type: 'bold', text: m[1] ?? m[2] });
    else if (m[3] !== undefined || m[4] !== undefined) out.push({ type: 'italic', text: m[3] ?? m[4] });
    else if (m[5] !== undefined) out.push({ type: 'code', text: m[5] });
    else if (m[6] !== undefined) out.push({ type: 'strike', text: m[6] });
    else if (m[9] !== undefined) out.push({ type: 'math', text: m[9] });
    else out.push({ type: 'link', text: m[7], href: m[8] });
    last = at + m[0].length;
  }
  if (last < text.length) out.push({ type: 'text', text: text.slice(last) });
  return out;
}
