// Text shaping shared by the tools: truncation, code-fence stripping and HTML tests.

export const TRUNCATE_LIMIT = 4000;
const TRUNCATED_MARK = '…(截断)';

/** Keeps the end of a long text: the start of a long output matters least. */
export function truncate(text: string, limit = TRUNCATE_LIMIT): string {
  if (text.length <= limit) return text;
  return `${TRUNCATED_MARK}\n${text.slice(text.length - limit)}`;
}

const FENCED_EXTENSIONS = new Set(['html', 'htm', 'css', 'js', 'ts', 'json', 'md', 'svg', 'xml']);
const OPENING_FENCE = /^```[A-Za-z0-9]*\s*$/;
const CLOSING_FENCE = /^```\s*$/;

/** Removes a Markdown code fence wrapped around a whole file's content. */
export function stripFence(content: string, extension: string): { text: string; stripped: boolean } {
  if (!FENCED_EXTENSIONS.has(extension)) return { text: content, stripped: false };
  const lines = content.split('\n');
  let first = 0;
  while (first < lines.length && lines[first].trim() === '') first++;
  let last = lines.length - 1;
  while (last >= 0 && lines[last].trim() === '') last--;
  if (first >= last) return { text: content, stripped: false };
  if (!OPENING_FENCE.test(lines[first]) || !CLOSING_FENCE.test(lines[last])) return { text: content, stripped: false };
  return { text: lines.slice(first + 1, last).join('\n'), stripped: true };
}

function opensAndCloses(lower: string, open: string, close: string): boolean {
  const start = lower.indexOf(open);
  return start >= 0 && lower.lastIndexOf(close) > start;
}

/** Whether the text holds a whole page: "<html" … "</html>" or "<body" … "</body>". */
export function isCompleteHtml(text: string): boolean {
  const lower = text.toLowerCase();
  return opensAndCloses(lower, '<html', '</html>') || opensAndCloses(lower, '<body', '</body>');
}

/** A fixed background makes scrolling inside the preview frame stutter; show it scrolling. */
export function previewHtml(html: string): string {
  return html.replace(/background-attachment\s*:\s*fixed/gi, 'background-attachment: scroll');
}

/** ASCII control characters other than tab, line feed and carriage return. */
export function hasControlCharacters(text: string): boolean {
  return /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/.test(text);
}
