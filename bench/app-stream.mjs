// Streaming responsiveness of the window: a 20,000-character answer with 200 trace items
// arriving at 2,000 characters per second. Printed beside its anchors from the same run: the
// longest main-thread task against the 50 ms frame budget, and the scripting time against
// the stream's wall time.
import { withBenchApp } from './lib/app.mjs';

const TOTAL_CHARS = 20_000;
const CHUNK_CHARS = 40;
const TRACE_ITEMS = 200;
const CHARS_PER_SECOND = 2_000;
const BUDGET_MS = 50;

function sseBody() {
  const textChunks = TOTAL_CHARS / CHUNK_CHARS;
  const events = [];
  const line = '流式输出的一段正文，含**粗体**与`代码`，用于测量界面在长回答时的响应。\n';
  let text = '';
  while (text.length < TOTAL_CHARS) text += line;
  for (let i = 0; i < textChunks; i++) {
    const piece = text.slice(i * CHUNK_CHARS, (i + 1) * CHUNK_CHARS);
    events.push({ choices: [{ index: 0, delta: { content: piece }, finish_reason: null }] });
    if (i % Math.round(textChunks / TRACE_ITEMS) === 0) {
      events.push({ quve_tool: { code: `step-${i}`, state: 'running' }, choices: [] });
    }
  }
  events.push({ choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] });
  return { chunks: [...events.map((e) => `data: ${JSON.stringify(e)}\n\n`), 'data: [DONE]\n\n'], textChunks };
}

await withBenchApp(async ({ page, models, context, browser }) => {
  const { chunks, textChunks } = sseBody();
  const seconds = TOTAL_CHARS / CHARS_PER_SECOND;
  models.script({ raw: chunks, gapMs: Math.round((seconds * 1000) / chunks.length) });

  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const scriptBefore = (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ScriptDuration').value;
  await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
  const t0 = Date.now();
  await page.locator('.composer__input').fill('写一篇长文');
  await page.locator('.composer__input').press('Enter');
  await page.waitForFunction(() => !document.querySelector('.send-btn--stop'), null, { timeout: seconds * 1000 * 4 });
  const wallMs = Date.now() - t0;
  const trace = JSON.parse((await browser.stopTracing()).toString('utf8'));
  const scriptAfter = (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ScriptDuration').value;

  const events = trace.traceEvents ?? trace;
  const mainThreads = new Set(
    events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`),
  );
  const tasks = events.filter((e) => e.ph === 'X' && e.name === 'RunTask' && mainThreads.has(`${e.pid}:${e.tid}`));
  const longest = tasks.reduce((m, e) => Math.max(m, (e.dur ?? 0) / 1000), 0);
  const over = tasks.filter((e) => e.dur / 1000 > BUDGET_MS).length;
  const scriptingMs = (scriptAfter - scriptBefore) * 1000;
  const shown = await page.evaluate(() => ({
    chars: document.querySelector('.msg--assistant:last-of-type .md')?.textContent?.length ?? 0,
    steps: document.querySelector('.msg--assistant:last-of-type .trace__meta')?.textContent ?? '',
  }));

  console.log(
    `stream: ${TOTAL_CHARS} chars in ${textChunks} pieces + ${TRACE_ITEMS} trace items over ${wallMs} ms (answer shown: ${shown.chars} chars, trace ${shown.steps})`,
  );
  console.log(
    `longest main-thread task: ${longest.toFixed(1)} ms  vs frame budget ${BUDGET_MS} ms  ratio ${(longest / BUDGET_MS).toFixed(2)}  (${over} tasks over budget of ${tasks.length})`,
  );
  console.log(`scripting time: ${scriptingMs.toFixed(0)} ms  vs stream wall time ${wallMs} ms  ratio ${(scriptingMs / wallMs).toFixed(3)}`);
  if (over > 0) console.log('main thread NOT responsive: a task exceeded the frame budget');
});
