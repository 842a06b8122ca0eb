// The lint rules that keep the Page's layers in order and the engine apart from the views, run through
// the project's own config.
import { ESLint } from 'eslint';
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
