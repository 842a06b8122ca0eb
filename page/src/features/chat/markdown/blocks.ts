// The block parser of the answer dialect: a line-by-line scan that never fails; anything it
// does not recognise is a paragraph, an unclosed fence runs to the end of the text.
import { looksLikeCode } from './codeLike';

export type Block =
  | { type: 'code'; lang: string; text: string; open: boolean }
  | { type: 'heading'; level: number; text: string }
  | { type: 'rule' }
  | { type: 'quote'; paragraphs: string[] }
  | { type: 'list'; ordered: boolean; items: string[] }
  | { type: 'table'; header: string[]; rows: string[][] }
  | { type: 'math'; tex: string }
  | { type: 'paragraph'; text: string };

const FENCE = /^ *(`{3,}|~{3,})(\S*) *$/;
const HEADING = /^(#{1,6}) +(.*)$/;
const RULE = /^ *(?:-{3,}|\*{3,}|_{3,}) *$/;
const QUOTE = /^> ?(.*)$/;
const UNORDERED = /^ *[-*•] +(.*)$/;
const ORDERED = /^ *\d+[.)] +(.*)$/;
const ROW = /^ *\|.+\| *$/;
const SEPARATOR = /^[ :|-]*-[ :|-]*$/;
const BLANK = /^\s*$/;
const MATH_LINE = /^ *\$\$(.+)\$\$ *$/;
const MATH_FENCE = /^ *\$\$ *$/;

function splitRow(line: string): string[] {
  let s = line.trim();
  if (s.startsWith('|')) s = s.slice(1);
  if (s.endsWith('|')) s = s.slice(0, -1);
  return s.split('|').map((c) => c.trim());
}

function isTableStart(lines: string[], i: number): boolean {
  return ROW.test(lines[i]) && i + 1 < lines.length && SEPARATOR.test(lines[i + 1]) && lines[i + 1].includes('|');
}

function closingFence(mark: string): RegExp {
  return new RegExp(`^ *\\${mark[0]}{${mark.length},} *$`);
}

/**
 * The text's lines. Models often send line breaks as the two characters backslash and "n", so
 * outside fenced code those break lines too; inside a fence they are part of the code as written
 * (`print("a\nb")`) and stay.
 */
function splitLines(source: string): string[] {
  const lines: string[] = [];
  let close: RegExp | null = null;
  for (const raw of source.split('\n')) {
    if (close) {
      lines.push(raw);
      if (close.test(raw)) close = null;
      continue;
    }
    // A line that itself uses escaped breaks carries them through any fence it opens.
    for (const line of splitEscapedBreaks(raw)) {
      lines.push(line);
      if (close) {
        if (close.test(line)) close = null;
      } else {
        const fence = FENCE.exec(line);
        if (fence) close = closingFence(fence[1]);
      }
    }
  }
  return lines;
}

/**
 * A line cut at its escaped breaks, except inside math, where "\\n" begins a command ("\\neq",
 * "\\nabla"), and on a line that only opens or closes display math.
 */
function splitEscapedBreaks(raw: string): string[] {
  if (!raw.includes('\\n')) return [raw];
  if (!raw.includes('$')) return raw.split('\\n');
  const parts: string[] = [];
  let current = '';
  let math = false;
  for (let k = 0; k < raw.length; k++) {
    if (raw[k] === '$') {
      // "$$" opens or closes as one mark.
      const mark = raw[k + 1] === '$' ? '$$' : '$';
      math = !math;
      current += mark;
      k += mark.length - 1;
      continue;
    }
    if (!math && raw[k] === '\\' && raw[k + 1] === 'n') {
      parts.push(current);
      current = '';
      k++;
      continue;
    }
    current += raw[k];
  }
  parts.push(current);
  return parts;
}

export function parseBlocks(source: string): Block[] {
  const lines = splitLines(source);
  const blocks: Block[] = [];
  let para: string[] = [];
  const flush = () => {
    if (!para.length) return;
    const text = para.join('\n');
    blocks.push(looksLikeCode(para) ? { type: 'code', lang: '', text, open: false } : { type: 'paragraph', text });
    para = [];
  };

  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    const fence = FENCE.exec(line);
    if (fence) {
      flush();
      const mark = fence[1];
      const close = closingFence(mark);
      const body: string[] = [];
      i++;
      while (i < lines.length && !close.test(lines[i])) body.push(lines[i++]);
      const open = i >= lines.length;
      blocks.push({ type: 'code', lang: fence[2], text: body.join('\n'), open });
      i++;
      continue;
    }
    const oneLineMath = MATH_LINE.exec(line);
    if (oneLineMath || MATH_FENCE.test(line)) {
      // Display math: "$$…$$" on one line, or the lines between two "$$" lines (an unclosed one
      // runs to the end, as the answer streams).
      flush();
      if (oneLineMath) {
        blocks.push({ type: 'math', tex: oneLineMath[1].trim() });
        i++;
        continue;
      }
      const body: string[] = [];
      i++;
      while (i < lines.length && !MATH_FENCE.test(lines[i])) body.push(lines[i++]);
      blocks.push({ type: 'math', tex: body.join('\n').trim() });
      i++;
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      flush();
      blocks.push({ type: 'heading', level: heading[1].length, text: heading[2] });
      i++;
      continue;
    }
    if (RULE.test(line)) {
      flush();
      blocks.push({ type: 'rule' });
      i++;
      continue;
    }
    if (QUOTE.test(line)) {
      flush();
      const paragraphs: string[] = [];
      while (i < lines.length) {
        const q = QUOTE.exec(lines[i]);
        if (!q) break;
        paragraphs.push(q[1]);
        i++;
      }
      blocks.push({ type: 'quote', paragraphs });
      continue;
    }
    const unordered = UNORDERED.exec(line);
    const ordered = unordered ? null : ORDERED.exec(line);
    if (unordered || ordered) {
      flush();
      const kind = unordered ? UNORDERED : ORDERED;
      const items = [(unordered ?? ordered)![1]];
      i++;
      while (i < lines.length) {
        const next = kind.exec(lines[i]);
        if (next) items.push(next[1]);
        else if (/^ {2,}\S/.test(lines[i])) items[items.length - 1] += ` ${lines[i].trim()}`;
        else break;
        i++;
      }
      blocks.push({ type: 'list', ordered: !unordered, items });
      continue;
    }
    if (isTableStart(lines, i)) {
      flush();
      const header = splitRow(lines[i]);
      const rows: string[][] = [];
      i += 2;
      while (i < lines.length && ROW.test(lines[i])) rows.push(splitRow(lines[i++]));
      blocks.push({ type: 'table', header, rows });
      continue;
    }
    if (BLANK.test(line)) flush();
    else para.push(line);
    i++;
  }
  flush();
  return blocks;
}
