// Text tool calls: "[TOOL:" + name + "]" followed by a JSON object of arguments.
//
// Every tag is a candidate whose object starts at the first "{" after it. Replies can be long
// and full of unfinished calls, so the candidates are found as the parse needs them and all of
// them share one sweep for their closing braces (see braces.ts).
import { BraceMatcher } from './braces';
import { IntList } from './intList';

const TAG = '[TOOL:';
const NONE = -1;

function isNameChar(c: number): boolean {
  return (c >= 97 && c <= 122) || c === 95 || c === 46;
}

/** The tags of one text in order, each with the "{" its object starts at. */
class Candidates {
  private readonly starts = new IntList();
  private readonly opens = new IntList();
  private from = 0;
  private done = false;

  constructor(private readonly text: string) {}

  /** The k-th tag's start, or -1 when the text has fewer tags. */
  start(k: number): number {
    while (this.starts.length <= k && !this.done) this.findNext();
    return k < this.starts.length ? this.starts.data[k] : NONE;
  }

  /** Just after the k-th tag's "]" (found again: only the result and stripping need it). */
  afterTag(k: number): number {
    let i = this.starts.data[k] + TAG.length;
    while (isNameChar(this.text.charCodeAt(i))) i++;
    return i + 1;
  }

  /** The k-th tag's "{", or -1 when it has none (nor has any later tag). */
  open(k: number): number {
    return this.start(k) < 0 ? NONE : this.opens.data[k];
  }

  name(k: number): string {
    return this.text.slice(this.starts.data[k] + TAG.length, this.afterTag(k) - 1);
  }

  private findNext(): void {
    const text = this.text;
    let at = text.indexOf(TAG, this.from);
    while (at >= 0) {
      let i = at + TAG.length;
      while (i < text.length && isNameChar(text.charCodeAt(i))) i++;
      if (i > at + TAG.length && text.charCodeAt(i) === 93 /* ] */) {
        const afterTag = i + 1;
        // Tags come in order, so the previous tag's "{" is also this one's when it lies after it.
        const last = this.opens.length ? this.opens.data[this.opens.length - 1] : afterTag - 1;
        const open = last < 0 ? NONE : last >= afterTag ? last : text.indexOf('{', afterTag);
        this.starts.push(at);
        this.opens.push(open);
        this.from = afterTag;
        return;
      }
      at = text.indexOf(TAG, at + 1);
    }
    this.done = true;
  }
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
  const tags = new Candidates(text);
  const braces = new BraceMatcher(text, (k) => tags.open(k));
  for (let k = 0; ; k++) {
    const open = tags.open(k);
    if (open < 0 || !braces.mayCloseFrom(k)) return null;
    const close = braces.closeOf(k);
    if (close < 0) continue;
    try {
      const args: unknown = JSON.parse(text.slice(open, close + 1));
      if (args && typeof args === 'object' && !Array.isArray(args)) {
        return { name: tags.name(k), args: args as Record<string, unknown>, start: tags.start(k), end: close + 1 };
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
  const tags = new Candidates(text);
  const braces = new BraceMatcher(text, (k) => tags.open(k));
  let out = '';
  let from = 0;
  for (let k = 0; tags.start(k) >= 0; k++) {
    const start = tags.start(k);
    // A tag inside a removed call's object went with it.
    if (start < from) continue;
    out += text.slice(from, start);
    const close = tags.open(k) < 0 ? NONE : braces.closeOf(k);
    from = close < 0 ? tags.afterTag(k) : close + 1;
  }
  return collapse(out + text.slice(from));
}

function collapse(text: string): string {
  return text.replace(/\n{3,}/g, '\n\n').trim();
}

/** The example shown to the model wherever a prompt explains how to call a tool. */
export const TOOL_CALL_EXAMPLE = '[TOOL:工具名]{"参数":...}';
