// The lint rules that keep the Page's layers in order and the engine apart from the views, run through
// the project's own config.
import { ESLint } from 'eslint';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const repo = fileURLToPath(new URL('../../../', import.meta.url));
const eslint = new ESLint({ cwd: repo });

async function restricted(file: string, source: string): Promise<string[]> {
  const [result] = await eslint.lintText(source, { filePath: `${repo}${file}` });
  return result.messages
    .filter((m) => m.ruleId === 'no-restricted-imports' || m.ruleId === 'layers/no-upward-import')
    .map((m) => m.message);
}

describe('layer boundaries', () => {
  it.each([
    ['page/src/engine/turn/x.ts', "import { useStore } from '../../ui/store';", 'The engine imports no view'],
    ['page/src/engine/turn/x.ts', "import { Sidebar } from '../../shell/Sidebar';", 'The engine imports no view'],
    ['page/src/engine/x.ts', "import { ChatView } from '../features/chat/ChatView';", 'The engine imports no view'],
    ['page/src/engine/x.ts', "export { App } from '../app/App';", 'The engine imports no view'],
    ['page/src/engine/x.ts', "import { useState } from 'react';", 'The engine has no React'],
    ['page/src/features/chat/X.tsx', "import { send } from '../../engine/turn/send';", 'through page/src/engine/index.ts only'],
    ['page/src/features/tasks/X.tsx', "import type { TaskCard } from '../../engine/state/types';", 'through page/src/engine/index.ts only'],
    ['page/src/host/x.ts', "import { toast } from '../engine';", 'host/ imports engine/, a layer above it'],
    ['page/src/ui/x.ts', "import { ChatView } from '../features/chat/ChatView';", 'ui/ imports features/, a layer above it'],
    ['page/src/features/chat/x.ts', "import { Frame } from '../../shell/Frame';", 'features/ imports shell/, a layer above it'],
    ['page/src/features/chat/x.test.ts', "const m = import('../../app/App');", 'features/ imports app/, a layer above it'],
    ['page/src/shell/x.ts', "import { App } from '../app/App';", 'shell/ imports app/, a layer above it'],
  ])('%s: %s is refused', async (file, source, said) => {
    const messages = await restricted(file, source);
    expect(messages).toHaveLength(1);
    expect(messages[0]).toContain(said);
  });

  it.each([
    ['page/src/engine/turn/x.ts', "import { dbg } from '../../host/hostBridge';"],
    ['page/src/engine/turn/x.ts', "import { Runtime } from './runtime';\nimport type { Settings } from '../state/types';"],
    ['page/src/features/chat/X.tsx', "import { send, type Settings } from '../../engine';"],
    ['page/src/features/chat/x.test.ts', "import { createStore } from '../../engine/testing/harness';"],
    ['page/src/features/chat/X.tsx', "import { useStore } from '../../ui/store';\nimport { UsagePage } from '../usage/UsagePage';"],
    ['page/src/app/App.tsx', "import { Frame } from '../shell/Frame';\nimport '../styles/theme.css';"],
    ['page/src/main.tsx', "import { start } from './app/start';"],
  ])('%s: %s is allowed', async (file, source) => {
    expect(await restricted(file, source)).toEqual([]);
  });
});

describe('import cycle check', () => {
  function check(files: Record<string, string>): { ok: boolean; said: string } {
    const dir = mkdtempSync(join(tmpdir(), 'cycles-'));
    try {
      for (const [name, text] of Object.entries(files)) {
        mkdirSync(dirname(join(dir, name)), { recursive: true });
        writeFileSync(join(dir, name), text);
      }
      const run = spawnSync(process.execPath, [join(repo, 'scripts/import-cycles.mjs'), dir], { encoding: 'utf8' });
      return { ok: run.status === 0, said: run.stderr };
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }

  it.each([
    ['two files', { 'a.ts': "import { b } from './b';", 'b.ts': "import type { a } from './a';" }, 'a.ts -> b.ts'],
    ['three files', { 'a.ts': "import './b';", 'b.ts': "export * from './c';", 'c.ts': "const a = import('./a');" }, 'c.ts -> a.ts'],
    ['two folders through different files', { 'x/one.ts': "import { y } from '../y/two';", 'y/three.ts': "import { x } from '../x/four';", 'x/four.ts': '', 'y/two.ts': '' }, 'y/three.ts -> x/four.ts'],
    ['a folder and a file beside it', { 'x/index.ts': "import { t } from '../top';", 'top.ts': "import { x } from './x';" }, 'top.ts -> x/index.ts'],
  ])('fails on a cycle between %s', (_name, files, edge) => {
    const { ok, said } = check(files);
    expect(ok).toBe(false);
    expect(said).toContain(edge);
  });

  it('passes a tree whose imports only go one way, and leaves tests out', () => {
    const files = {
      'x/one.ts': "import { two } from './two';\nimport { y } from '../y/three';",
      'x/two.ts': "import { y } from '../y/three';",
      'y/three.ts': "import { react } from 'react';",
      'y/three.test.ts': "import { one } from '../x/one';",
    };
    expect(check(files)).toEqual({ ok: true, said: '' });
  });
});
