// The lint rule that keeps the engine apart from the views, run through the project's own config.
import { ESLint } from 'eslint';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const repo = fileURLToPath(new URL('../../../', import.meta.url));
const eslint = new ESLint({ cwd: repo });

async function restricted(file: string, source: string): Promise<string[]> {
  const [result] = await eslint.lintText(source, { filePath: `${repo}${file}` });
  return result.messages.filter((m) => m.ruleId === 'no-restricted-imports').map((m) => m.message);
}

describe('engine boundary', () => {
  it.each([
    ['page/src/engine/turn/x.ts', "import { useStore } from '../../app/store';", 'The engine imports no view'],
    ['page/src/engine/turn/x.ts', "import { Sidebar } from '../../layout/Sidebar';", 'The engine imports no view'],
    ['page/src/engine/x.ts', "import { ChatView } from '../chat/ChatView';", 'The engine imports no view'],
    ['page/src/engine/x.ts', "import { useState } from 'react';", 'The engine has no React'],
    ['page/src/chat/X.tsx', "import { send } from '../engine/turn/send';", 'through page/src/engine/index.ts only'],
    ['page/src/views/tasks/X.tsx', "import type { TaskCard } from '../../engine/state/types';", 'through page/src/engine/index.ts only'],
  ])('%s: %s is refused', async (file, source, said) => {
    const messages = await restricted(file, source);
    expect(messages).toHaveLength(1);
    expect(messages[0]).toContain(said);
  });

  it.each([
    ['page/src/engine/turn/x.ts', "import { dbg } from '../../bridge/hostBridge';"],
    ['page/src/engine/turn/x.ts', "import { Runtime } from './runtime';\nimport type { Settings } from '../state/types';"],
    ['page/src/chat/X.tsx', "import { send, type Settings } from '../engine';"],
    ['page/src/chat/x.test.ts', "import { createStore } from '../engine/testing/harness';"],
  ])('%s: %s is allowed', async (file, source) => {
    expect(await restricted(file, source)).toEqual([]);
  });
});
