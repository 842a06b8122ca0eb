import { describe, expect, it } from 'vitest';
import { checkSandbox, NO_BASE_TEXT, numberedName, resolveToolPath, SANDBOX_TEXT, type Platform } from './paths';
import { isCompleteHtml, stripFence, truncate } from './text';

describe('path resolution', () => {
  it.each<[Platform, string, string, string, string]>([
    ['windows', 'a/b:c.txt', 'D:\\ws', '', 'D:\\ws\\a\\b-c.txt'],
    ['windows', '\\x\\y?.md', 'D:\\ws\\', '', 'D:\\ws\\x\\y-.md'],
    ['windows', 'notes.md', '', 'E:\\Quvera', 'E:\\Quvera\\notes.md'],
    ['windows', 'C:/abs/x.txt', 'D:\\ws', '', 'C:/abs/x.txt'],
    ['windows', '\\\\server\\share\\x', 'D:\\ws', '', '\\\\server\\share\\x'],
    ['windows', 'sub/C:/x', 'D:\\ws', '', 'D:\\ws\\sub\\C:\\x'],
    ['linux', 'a/b:c.txt', '/ws', '', '/ws/a/b-c.txt'],
    ['linux', 'a\\b.txt', '/ws/', '', '/ws/a/b.txt'],
    ['linux', 'r.md', '', '/home/u/Quvera', '/home/u/Quvera/r.md'],
    ['linux', '/etc/x', '/ws', '', '/etc/x'],
    ['linux', '', '/ws', '', ''],
  ])('%s: %s under %s / %s', (p, path, ws, root, expected) => {
    expect(resolveToolPath(path, ws, root, p)).toBe(expected);
  });

  it('fails a relative path when there is neither workspace nor working root', () => {
    expect(() => resolveToolPath('x.txt', '', '', 'linux')).toThrow(NO_BASE_TEXT);
  });
});

describe('sandbox check', () => {
  it.each<[Platform, string, boolean]>([
    ['windows', 'D:\\ws\\x.txt', true],
    ['windows', 'd:/WS/sub/x.txt', true],
    ['windows', 'D:\\ws', true],
    ['windows', 'E:\\Quvera\\backups\\1_x', true],
    ['windows', 'D:\\ws2\\x.txt', false],
    ['windows', 'D:\\ws\\..\\x', false],
    ['windows', 'D:\\ws\\a\\..\\..\\Windows\\x', false],
    ['windows', 'x.txt', false],
    ['linux', '/ws/x.txt', true],
    ['linux', '/ws//a/./b', true],
    ['linux', '/home/u/Quvera/x', true],
    ['linux', '/ws/../etc/passwd', false],
    ['linux', '/WS/x.txt', false],
    ['linux', '/ws2/x', false],
    ['linux', 'ws/x', false],
  ])('%s: %s passes=%s', (p, path, passes) => {
    const ws = p === 'windows' ? 'D:\\ws\\' : '/ws/';
    const root = p === 'windows' ? 'E:\\Quvera' : '/home/u/Quvera';
    const check = () => checkSandbox(path, true, ws, root, p);
    if (passes) expect(check).not.toThrow();
    else expect(check).toThrow(SANDBOX_TEXT);
  });

  it('lets everything through when the sandbox is off', () => {
    expect(() => checkSandbox('/etc/passwd', false, '/ws', '', 'linux')).not.toThrow();
  });
});

describe('text shaping', () => {
  it.each([
    ['/a/report.md', 2, '/a/report-2.md'],
    ['D:\\a.b\\x.tar.gz', 3, 'D:\\a.b\\x.tar-3.gz'],
    ['/a/.env', 2, '/a/.env-2'],
    ['/a/README', 5, '/a/README-5'],
  ])('numbers %s as %s', (path, n, expected) => {
    expect(numberedName(path, n)).toBe(expected);
  });

  it.each([
    ['a tagged fence around html', 'html', '\n```html\n<p>1</p>\n<p>2</p>\n```  \n\n', '<p>1</p>\n<p>2</p>', true],
    ['a bare fence', 'md', '```\n# t\n```', '# t', true],
    ['a fence with a spaced tag is kept', 'md', '```c++\nx\n```', '```c++\nx\n```', false],
    ['a file type without fences', 'txt', '```\nx\n```', '```\nx\n```', false],
    ['a single fence line', 'js', '```', '```', false],
    ['text after the closing fence', 'css', '```css\na{}\n```\nmore', '```css\na{}\n```\nmore', false],
  ])('fence stripping: %s', (_n, ext, content, text, stripped) => {
    expect(stripFence(content, ext)).toEqual({ text, stripped });
  });

  it('keeps the end of a long output behind the truncation mark', () => {
    const text = 'a'.repeat(6000) + 'b'.repeat(4000);
    expect(truncate(text)).toBe(`…(截断)\n${'b'.repeat(4000)}`);
    expect(truncate('short')).toBe('short');
  });

  it.each([
    ['<!doctype html><HTML><body>x</body></HTML>', true],
    ['<body>\nx\n</BODY>', true],
    ['<html><body>unfinished', false],
    ['</html> then <html>', false],
  ])('complete page %s → %s', (text, complete) => {
    expect(isCompleteHtml(text)).toBe(complete);
  });
});
