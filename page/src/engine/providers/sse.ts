// Server-Sent Events decoding: bytes in, data payloads out. One decoder per stream.

/** An event that grows past this without ending is garbage; its text is dropped. */
const MAX_PENDING_CHARS = 16 * 1024 * 1024;

export class SseDecoder {
  private buffer = '';
  private readonly text = new TextDecoder('utf-8');

  /** Feeds raw bytes; returns the payloads of every event completed by them. */
  pushBytes(chunk: Uint8Array): string[] {
    return this.pushText(this.text.decode(chunk, { stream: true }));
  }

  /** Feeds decoded text; returns the payloads of every event completed by it. */
  pushText(chunk: string): string[] {
    const before = this.buffer.length;
    let text = this.buffer + chunk;
    // The CR of a CR LF pair may close the previous chunk, so normalise across the seam.
    if (chunk.indexOf('\r') >= 0 || this.buffer.endsWith('\r')) {
      const seam = Math.max(0, before - 1);
      text = text.slice(0, seam) + text.slice(seam).replace(/\r\n/g, '\n');
    }
    const out: string[] = [];
    let start = 0;
    // The pending text held no blank line, so a new one ends inside the new part.
    let from = Math.max(0, before - 2);
    for (;;) {
      const end = text.indexOf('\n\n', from);
      if (end < 0) break;
      const payload = eventPayload(text, start, end);
      if (payload !== null) out.push(payload);
      start = end + 2;
      from = start;
    }
    this.buffer = start === 0 ? text : text.slice(start);
    if (this.buffer.length > MAX_PENDING_CHARS) this.buffer = '';
    return out;
  }
}

function eventPayload(text: string, start: number, end: number): string | null {
  let payload: string | null = null;
  let lineStart = start;
  while (lineStart < end) {
    let lineEnd = text.indexOf('\n', lineStart);
    if (lineEnd < 0 || lineEnd > end) lineEnd = end;
    if (text.startsWith('data:', lineStart)) {
      let from = lineStart + 5;
      while (from < lineEnd && isSpace(text.charCodeAt(from))) from++;
      const data = text.slice(from, lineEnd);
      payload = payload === null ? data : `${payload}\n${data}`;
    }
    lineStart = lineEnd + 1;
  }
  return payload;
}

function isSpace(code: number): boolean {
  return code === 32 || code === 9 || code === 11 || code === 12 || code === 13;
}
