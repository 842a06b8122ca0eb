import { describe, expect, it } from 'vitest';
import type { Artifact, Conversation, Message } from '../../engine/state/types';
import { newestPreviewable, previewAddress, previewSite, unfixBackground, webAddress } from './address';

describe('preview address', () => {
  it('gives every token a host of its own below the preview base', () => {
    const cases: [string, string, string][] = [
      ['http://preview.localhost:9/', 't1', 'http://t1.preview.localhost:9/'],
      ['http://preview.localhost', 't2', 'http://t2.preview.localhost/'],
      ['preview://localhost/', 't3', 'preview://t3.localhost/'],
    ];
    for (const [base, token, site] of cases) expect(previewSite(base, token)).toBe(site);
  });

  it('joins the site and the encoded file name', () => {
    expect(previewAddress('http://preview.localhost:9/', 'ab', '/srv/a b/页 1.html')).toBe(
      `http://ab.preview.localhost:9/${encodeURIComponent('页 1.html')}`,
    );
    expect(previewAddress('http://preview.localhost', 'cd', 'C:\\w\\x.htm')).toBe('http://cd.preview.localhost/x.htm');
  });

  it('turns fixed backgrounds into scrolling ones', () => {
    expect(unfixBackground('a{background-attachment : FIXED;} b{background-attachment:fixed}')).toBe(
      'a{background-attachment: scroll;} b{background-attachment: scroll}',
    );
  });
});

describe('newest previewable artifact', () => {
  const msg = (artifacts: string[]): Message => ({
    id: 'm',
    role: 'assistant',
    text: '',
    createdAt: 0,
    streaming: false,
    artifacts: artifacts.map((path): Artifact => ({ path, name: path.split('/').pop()!, size: 1 })),
  });
  const conv = (...messages: Message[]): Conversation => ({ id: 'c', title: '', createdAt: 0, updatedAt: 0, messages });

  it.each([
    ['a newer ZIP falls through to an older HTML', conv(msg(['/w/old.html']), msg(['/w/out.zip'])), '/w/old.html'],
    ['the last artifact of the newest message wins', conv(msg(['/w/a.md', '/w/b.TXT', '/w/c.png'])), '/w/b.TXT'],
    ['nothing previewable', conv(msg(['/w/x.pdf'])), null],
  ])('%s', (_n, c, path) => {
    expect(newestPreviewable(c)?.path ?? null).toBe(path);
  });
});

describe('typed web address', () => {
  it.each([
    ['example.com', 'https://example.com/'],
    ['  http://127.0.0.1:8080/a?b=1 ', 'http://127.0.0.1:8080/a?b=1'],
    ['localhost:3000/x', 'https://localhost:3000/x'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['data:text/html,<b>x</b>', null],
    ['两个 词', null],
    ['', null],
  ])('%s opens %s', (typed, opened) => {
    expect(webAddress(typed)).toBe(opened);
  });
});
