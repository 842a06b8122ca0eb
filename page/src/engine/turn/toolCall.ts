// Text tool calls: "[TOOL:" + name + "]" followed by a JSON object of arguments.
//
// Finding the "}" that closes a "{" means counting braces outside JSON strings. A scan from one
// "{" to the end of the text also answers, in the same pass, every later "{" that it meets
// outside a string, so a reply is scanned a bounded number of times however many tags it holds.

const TAG = '[TOOL:';
const OUT = 0;
const IN = 1;
const UNKNOWN = -2;
const NONE = -1;
const MAX_SCANS = 4;

/** One full pass from a "{": string state at each position and the match of each brace it saw. */
interface Scan {
  start: number;
  state: Uint8Array;
  match: Int32Array;
}

function scanFrom(text: string, start: number): Scan {
  const n = text.length;
  const state = new Uint8Array(n - start);
  const match = new Int32Array(n - start).fill(UNKNOWN);
  const stack: number[] = [];
  let inString = false;
  for (let i = start; i < n; i++) {
    const c = text.charCodeAt(i);
    state[i - start] = inString ? IN : OUT;
    if (inString) {
      if (c === 92 /* \ */) {
        i++;
        if (i < n) state[i - start] = IN;
      } else if (c === 34 /* " */) inString = false;
    } else if (c === 34) inString = true;
    else if (c === 123 /* { */) {
      stack.push(i);
      match[i - start] = NONE;
    } else if (c === 125 /* } */ && stack.length) match[stack.pop()! - start] = i;
  }
  return { start, state, match };
}

/** Single scan for one brace, used only when the cached passes are used up. */
function matchDirect(text: string, open: number): number {
  let depth = 0;
  let inString = false;
  for (let i = open; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 92) i++;
      else if (c === 34) inString = false;
    } else if (c === 34) inString = true;
    else if (c === 123) depth++;
    else if (c === 125 && --depth === 0) return i;
  }
  return NONE;
}

class BraceMatcher {
  private readonly scans: Scan[] = [];
  constructor(private readonly text: string) {}

  /** Position of the "}" closing the "{" at `open`, or -1. */
  closeOf(open: number): number {
    for (const scan of this.scans) {
      const k = open - scan.start;
      if (k >= 0 && scan.state[k] === OUT && scan.match[k] !== UNKNOWN) return scan.match[k];
    }
    if (this.scans.length >= MAX_SCANS) return matchDirect(this.text, open);
    const scan = scanFrom(this.text, open);
    this.scans.push(scan);
    return scan.match[0];
  }
}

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
