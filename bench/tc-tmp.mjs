import { createServer } from 'vite';
const vite = await createServer({ root: '/work/wt-bench/page', configFile: false, logLevel: 'error', server: { middlewareMode: true, hmr: false }, appType: 'custom' });
const { parseToolCall } = await vite.ssrLoadModule('/src/engine/turn/toolCall.ts');
const unit = 'text [TOOL:filesystem.write]{"path":"a\\"{b","content":"{{ [TOOL:x.y]{ ';
for (const n of [1]) {
const r1 = unit.repeat(Math.ceil(n*1048576 / unit.length));
globalThis.__m = {count:0, work:0};
const t0=performance.now(); const r = parseToolCall(r1); console.log(n, r, performance.now()-t0, globalThis.__m);
}
await vite.close();
