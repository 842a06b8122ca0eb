// Text tool calls: "[TOOL:" + name + "]" followed by a JSON object of arguments.
//
// Finding the "}" that closes a "{" means counting braces outside JSON strings. One pass from
// a "{" also answers every later "{" it meets outside a string. A later "{" that lies inside a
// string for every earlier pass starts a new pass, which stops as soon as its string state
// meets that of an earlier complete pass (from there on the two agree); its open braces are
// then answered from that pass's depth profile. So a reply is read a bounded number of times
// however many unfinished calls it holds.
import { BraceMatcher } from './braces';

const TAG = '[TOOL:';
const NONE = -1;

interface Candidate {
  tagStart: number;
  afterTag: number;
  name: string;
}

function isNameChar(c: number): boolean {
  return (c >= 97 && c <= 122) || c === 95 || c === 46;
}

/** The next "[TOOL:name]" at or after `from`. */
function nextTag(text: string, from: number): Candidate | null {
  let at = text.indexOf(TAG, from);
  while (at >= 0) {
    let i = at + TAG.length;
    while (i < text.length && isNameChar(text.charCodeAt(i))) i++;
    if (i > at + TAG.length && text.charCodeAt(i) === 93 /* ] */) {
      return { tagStart: at, afterTag: i + 1, name: text.slice(at + TAG.length, i) };
    }
    at = text.indexOf(TAG, at + 1);
  }
  return null;
}

export interface ParsedToolCall {
  name: string;
  args: Record<string, unknown>;
  start: number;
  end: number;
}

/** The first well-formed tool call in the text, or null. */
export function parseToolCall(text: string): ParsedToolCall | null {
  if (typeof text !== 'string' || text.indexOf(TAG) < 0) return null;
  const braces = new BraceMatcher(text);
  let from = 0;
  for (;;) {
    const tag = nextTag(text, from);
    if (!tag) return null;
    from = tag.afterTag;
    const open = text.indexOf('{', tag.afterTag);
    if (open < 0) return null;
    const close = braces.closeOf(open);
    if (close < 0) continue;
    try {
      const args: unknown = JSON.parse(text.slice(open, close + 1));
      if (args && typeof args === 'object' && !Array.isArray(args)) {
        return { name: tag.name, args: args as Record<string, unknown>, start: tag.tagStart, end: close + 1 };
      }
    } catch {
      // Not JSON: look further.
    }
  }
}

/** Removes every tool call (a tag without a complete object loses only the tag). */
export function stripToolCalls(text: string): string {
  if (typeof text !== 'string') return '';
  if (text.indexOf(TAG) < 0) return collapse(text);
  const braces = new BraceMatcher(text);
  let out = '';
  let from = 0;
  for (;;) {
    const tag = nextTag(text, from);
    if (!tag) break;
    out += text.slice(from, tag.tagStart);
    const open = text.indexOf('{', tag.afterTag);
    const close = open < 0 ? NONE : braces.closeOf(open);
    from = close < 0 ? tag.afterTag : close + 1;
  }
  return collapse(out + text.slice(from));
}

function collapse(text: string): string {
  return text.replace(/\n{3,}/g, '\n\n').trim();
}

/** The example shown to the model wherever a prompt explains how to call a tool. */
export const TOOL_CALL_EXAMPLE = '[TOOL:工具名]{"参数":...}';
