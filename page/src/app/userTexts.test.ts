// What the user reads never cites sections or phases of a design document they cannot see.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const repo = resolve(__dirname, '../../..');
const citation = /§\s*\d|Phase\s*\d/;

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(tsx?|css|html|cpp|h|js)$/.test(name) && !/[._]test\./.test(name) ? [path] : [];
  });
}

describe('user-visible texts', () => {
  it('of the Page, the phone page and the Host cite no document sections or phases', () => {
    const files = [...sources(join(repo, 'page/src')), join(repo, 'mobile/index.html'), ...sources(join(repo, 'host'))];
    const found = files.flatMap((file) =>
      readFileSync(file, 'utf8')
        .split('\n')
        .map((line, i) => [line, i] as const)
        .filter(([line]) => citation.test(line))
        .map(([line, i]) => `${file.slice(repo.length + 1)}:${i + 1}: ${line.trim()}`),
    );
    expect(found).toEqual([]);
  });
});
