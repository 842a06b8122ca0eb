import { describe, expect, it } from 'vitest';
import { SseDecoder } from './sse';

const STREAM = 'data: {"a":1}\n\nevent: x\ndata:  two\ndata: lines\n\n: comment only\n\ndata: 汉字😀\n\n';
const EXPECTED = ['{"a":1}', 'two\nlines', '汉字😀'];

function decodeInChunks(bytes: Uint8Array, size: number): string[] {
  const decoder = new SseDecoder();
  const out: string[] = [];
  for (let i = 0; i < bytes.length; i += size) out.push(...decoder.pushBytes(bytes.subarray(i, i + size)));
  return out;
}

describe('SseDecoder', () => {
  const lf = new TextEncoder().encode(STREAM);
  const crlf = new TextEncoder().encode(STREAM.replace(/\n/g, '\r\n'));

  it.each([
    ['one LF chunk', lf, lf.length],
    ['LF, one byte at a time (splits characters and the blank line)', lf, 1],
    ['LF, chunks of 7 bytes', lf, 7],
    ['CR LF, one chunk', crlf, crlf.length],
    ['CR LF, one byte at a time (CR and LF in different chunks)', crlf, 1],
    ['CR LF, chunks of 5 bytes', crlf, 5],
  ])('%s yields the same payloads', (_name, bytes, size) => {
    expect(decodeInChunks(bytes, size)).toEqual(EXPECTED);
  });

  it('keeps an unfinished event until its blank line arrives', () => {
    const decoder = new SseDecoder();
    expect(decoder.pushText('data: partial')).toEqual([]);
    expect(decoder.pushText('\n')).toEqual([]);
    expect(decoder.pushText('\ndata: next\n\n')).toEqual(['partial', 'next']);
  });
});
