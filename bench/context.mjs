// Building one model request of a long task: the turn's record fitted to the context budget and
// written as the request body, against the anchor of serialising the same messages once.
import { createServer } from 'vite';
import { fileURLToPath } from 'node:url';
import { row } from './lib/rows.mjs';

const root = fileURLToPath(new URL('../page', import.meta.url));
const vite = await createServer({
  root,
  configFile: false,
  logLevel: 'error',
  server: { middlewareMode: true, hmr: false },
  appType: 'custom',
});
try {
  const { fitToBudget } = await vite.ssrLoadModule('/src/engine/turn/record.ts');
  const { openaiBody } = await vite.ssrLoadModule('/src/engine/providers/openai.ts');

  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  // One build takes well under a millisecond: each sample times 20 of them, reported per build.
  const REPEAT = 20;
  const time = (fn, runs = 21, warm = 20) => {
    for (let i = 0; i < warm; i++) fn();
    const xs = [];
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      for (let k = 0; k < REPEAT; k++) fn();
      xs.push((performance.now() - t0) / REPEAT);
    }
    return median(xs);
  };

  // Round 100 of a task: 99 earlier rounds, each a short reply with its call and a result of a
  // few thousand characters, after a conversation of 40 messages.
  const page = (i) => `第 ${i} 页\n${'内容 line of a file '.repeat(100)}\n第 ${i} 页完`;
  const steps = Array.from({ length: 100 }, (_, i) => ({
    reply: `读第 ${i} 页。[TOOL:filesystem.read]{"path":"p${i}.txt"}`,
    results: [{ text: `工具结果——filesystem.read（ok=true）：${page(i)}` }],
  }));
  const record = {
    opening: '依次读完 p0.txt 到 p99.txt 并总结',
    steps,
    prompt: `【任务目标（始终有效，完成前不得偏离）】依次读完\n\n最新工具结果——filesystem.read（ok=true）：${page(99)}\n请继续完成上述目标。`,
    goalNote: '【任务目标（始终有效，完成前不得偏离）】依次读完',
  };
  const history = Array.from({ length: 40 }, (_, i) => ({ role: i % 2 ? 'assistant' : 'user', content: `早先的消息 ${i} `.repeat(40) }));
  const config = { kind: 'openai_compatible', endpoint: 'http://127.0.0.1:9/v1', apiKey: '', modelId: 'bench-model', timeoutMs: 0 };
  const system = '系统提示 '.repeat(2000);

  // A window that holds it all: the build does everything but leave things out.
  const whole = [...history, ...fitToBudget(record, history, 0, Infinity).turn];
  const build = (budget) => {
    const fitted = fitToBudget(record, history, Math.ceil(system.length / 3), budget);
    return JSON.stringify(openaiBody(config, { systemPrompt: system, messages: [...fitted.history, ...fitted.turn], effort: 'fast' }));
  };
  const anchor = time(() => JSON.stringify([{ role: 'system', content: system }, ...whole]));
  const value = time(() => build(1_000_000));
  row({ figure: 'request of round 100 of a long task, vs serialising its messages once', value, anchor, ratio: value / anchor, target: 2 });
  // A 32,000-token window: results shortened and old rounds left out on the way.
  const small = time(() => build(24_000));
  console.log(`  the same in a 32,000-token window: ${small.toFixed(2)} ms (${(small / anchor).toFixed(2)}x the anchor)`);
} finally {
  await vite.close();
}
