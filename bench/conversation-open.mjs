// Opening a long conversation (200 messages, 500 code boxes) from the sidebar, and scrolling
// through it once open.
//   Open: from the click on it in the sidebar to the second animation frame after its last
//   message exists, i.e. once that frame has been laid out and painted; median of several opens,
//   switching to a short conversation and back in between.
//   Anchor: the same messages as plain pre-rendered HTML put into a blank page of the same browser
//   and measured the same way, the floor of any renderer.
//   Scroll: animation-frame intervals while a script scrolls the whole conversation, top to bottom,
//   the first time through after it was opened.
import { withBenchApp } from './lib/app.mjs';
import { row } from './lib/rows.mjs';

const MESSAGES = 200;
const CODE_BOXES = 500;
const OPENS = 5;
const ABSOLUTE_MS = 300;
// The anchor builds every message from ready HTML; a view built from state pays markdown parsing
// and reconciliation on top. On this machine the anchor takes 50-100 ms, so 3x it is the 300 ms
// goal: a Page within 3x of the floor opens a long conversation as fast as the goal asks on a
// machine like this one, and proportionally on faster or slower ones.
const OPEN_TARGET = 3;
const FRAME_MS = 1000 / 60;
// A dropped frame shows as an interval of two frames; up to 1.2 frames is timer jitter.
const FRAME_TARGET = 1.2;
const SCROLL_STEP_PX = 240;

const LANGS = ['ts', 'python', 'bash', 'json', 'css', 'go', 'sql', 'rust'];

function code(lang, n) {
  const lines = [];
  for (let i = 0; i < 12 + (n % 9); i++) {
    lines.push(`${'  '.repeat(i % 3)}const value_${n}_${i} = compute(${i}, "第 ${n} 段", { depth: ${i % 5} }); // ${lang} 第 ${i} 行`);
  }
  return lines.join('\n');
}

/** The long conversation: questions and answers in turn, the answers carrying the code boxes. */
function longConversation() {
  const messages = [];
  const answers = MESSAGES / 2;
  let box = 0;
  for (let i = 0; i < answers; i++) {
    messages.push({
      id: `m_q${i}`,
      role: 'user',
      text: `第 ${i + 1} 个问题：请把这个模块改成异步的，并说明每一步为什么这样改。`,
      createdAt: 1_700_000_000_000 + i * 2000,
      streaming: false,
    });
    const boxes = Math.floor(((i + 1) * CODE_BOXES) / answers) - Math.floor((i * CODE_BOXES) / answers);
    let text = `## 第 ${i + 1} 步\n\n下面是修改后的代码，**注意**其中的 \`await\` 与错误处理：\n\n`;
    for (let b = 0; b < boxes; b++, box++) {
      const lang = LANGS[box % LANGS.length];
      text += `- 第 ${b + 1} 处修改说明，保持原有接口不变\n- 调用方无需改动\n\n\`\`\`${lang}\n${code(lang, box)}\n\`\`\`\n\n`;
    }
    text += '以上修改完成后，运行测试确认行为一致。';
    messages.push({ id: `m_a${i}`, role: 'assistant', text, createdAt: 1_700_000_000_000 + i * 2000 + 1000, streaming: false });
  }
  return messages;
}

const escapeHtml = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

/**
 * The same messages as static HTML: paragraphs and code blocks, no script. Each message skips
 * layout and paint while out of view, as the Page's do, so the anchor is the floor of a renderer
 * using the same means and not of one laying out every message.
 */
function staticHtml(messages) {
  const skip = 'content-visibility:auto;contain-intrinsic-size:auto 120px';
  const parts = ['<div style="max-width:760px;margin:0 auto;padding:24px;font:15px/1.6 sans-serif">'];
  for (const m of messages) {
    if (m.role === 'user') {
      parts.push(
        `<div style="${skip};margin:16px 0 16px auto;max-width:82%;padding:10px 14px;background:#eee;border-radius:16px">${escapeHtml(m.text)}</div>`,
      );
      continue;
    }
    parts.push(`<div style="${skip}">`);
    const chunks = m.text.split(/```/);
    chunks.forEach((chunk, k) => {
      if (k % 2 === 1) {
        const nl = chunk.indexOf('\n');
        parts.push(
          `<pre style="overflow:auto;max-height:480px;background:#f6f6f6;padding:12px;border-radius:8px"><code>${escapeHtml(chunk.slice(nl + 1))}</code></pre>`,
        );
      } else {
        for (const para of chunk.split('\n\n')) if (para.trim()) parts.push(`<p>${escapeHtml(para)}</p>`);
      }
    });
    parts.push('</div>');
  }
  parts.push('</div>');
  return parts.join('');
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const percentile = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];

const messages = longConversation();
const conversations = [
  { id: 'c_long', title: '长会话：模块异步化', createdAt: 1_700_000_000_000, updatedAt: 1_700_000_400_000, messages },
  {
    id: 'c_short',
    title: '短会话',
    createdAt: 1_700_000_500_000,
    updatedAt: 1_700_000_500_000,
    messages: [
      { id: 'm_s0', role: 'user', text: '你好', createdAt: 1_700_000_500_000, streaming: false },
      { id: 'm_s1', role: 'assistant', text: '你好，有什么可以帮你？', createdAt: 1_700_000_501_000, streaming: false },
    ],
  },
];

await withBenchApp(
  async ({ page, context }) => {
    // Click a conversation in the sidebar; resolves with the time until its last message is painted.
    const open = (id, lastId) =>
      page.evaluate(
        async ([id, lastId]) => {
          const item = document.querySelector(`.conv-item[data-conv-id="${id}"]`);
          if (!item) throw new Error(`no sidebar item for ${id}`);
          const t0 = performance.now();
          item.click();
          await new Promise((resolve) => {
            if (document.getElementById(`msg-${lastId}`)) return resolve();
            const watch = new MutationObserver(() => {
              if (!document.getElementById(`msg-${lastId}`)) return;
              watch.disconnect();
              resolve();
            });
            watch.observe(document.body, { childList: true, subtree: true });
          });
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          return performance.now() - t0;
        },
        [id, lastId],
      );
    const calm = () => page.waitForTimeout(300);

    await page.waitForSelector('.conv-item[data-conv-id="c_long"]');
    const opens = [];
    for (let i = 0; i < OPENS + 1; i++) {
      await open('c_short', 'm_s1');
      await calm();
      opens.push(await open('c_long', `m_a${MESSAGES / 2 - 1}`));
      await calm();
    }
    // The first open also pays for compiling the views' code paths; the figure is a warm open.
    const value = median(opens.slice(1));

    // Scrolling: from the top to the bottom of the open conversation, one step per frame, once
    // every message of it is in the page (the earliest come in just after the open).
    await page.waitForSelector('#msg-m_q0', { state: 'attached' });
    await calm();
    const scrollThrough = async (where, selector) =>
      where.evaluate(
        async ([step, selector]) => {
          const el = selector ? document.querySelector(selector) : document.scrollingElement;
          el.scrollTop = 0;
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          const deltas = [];
          let last = performance.now();
          await new Promise((resolve) => {
            const tick = (now) => {
              deltas.push(now - last);
              last = now;
              if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) return resolve();
              el.scrollTop += step;
              requestAnimationFrame(tick);
            };
            requestAnimationFrame(tick);
          });
          return deltas.slice(1);
        },
        [SCROLL_STEP_PX, selector],
      );
    const frames = await scrollThrough(page, '.chat__scroll');

    // Anchor: the same messages as static HTML in a blank page of the same browser.
    const blank = await context.newPage();
    await blank.setContent('<!doctype html><html><head><meta charset="utf-8"></head><body></body></html>');
    const html = staticHtml(messages);
    const anchors = [];
    for (let i = 0; i < OPENS + 1; i++) {
      anchors.push(
        await blank.evaluate(async (html) => {
          document.body.replaceChildren();
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          const t0 = performance.now();
          document.body.innerHTML = html;
          document.scrollingElement.scrollTop = document.scrollingElement.scrollHeight;
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          return performance.now() - t0;
        }, html),
      );
    }
    const anchor = median(anchors.slice(1));
    const staticFrames = await scrollThrough(blank, null);
    await blank.close();

    row({
      figure: `opening a conversation of ${MESSAGES} messages and ${CODE_BOXES} code boxes, vs static HTML`,
      value,
      anchor,
      ratio: value / anchor,
      target: OPEN_TARGET,
    });
    console.log(`  opens ${opens.map((x) => x.toFixed(0)).join(' ')} ms; anchor ${anchors.map((x) => x.toFixed(0)).join(' ')} ms`);
    console.log(`  absolute: ${value.toFixed(0)} ms against ${ABSOLUTE_MS} ms: ${value <= ABSOLUTE_MS ? 'holds' : 'DOES NOT HOLD'}`);
    const p95 = percentile(frames, 0.95);
    const slow = frames.filter((d) => d > FRAME_MS * FRAME_TARGET).length;
    row({
      figure: 'scrolling the long conversation, 95th-percentile frame interval vs one frame at 60/s',
      value: p95,
      anchor: FRAME_MS,
      ratio: p95 / FRAME_MS,
      target: FRAME_TARGET,
    });
    console.log(
      `  ${slow} of ${frames.length} frames longer than ${(FRAME_MS * FRAME_TARGET).toFixed(1)} ms; longest ${Math.max(...frames).toFixed(0)} ms`,
    );
    console.log(
      `  the static HTML scrolled the same way: 95th percentile ${percentile(staticFrames, 0.95).toFixed(1)} ms, longest ${Math.max(...staticFrames).toFixed(0)} ms`,
    );
  },
  { state: { conversations, activeConversationId: 'c_short' } },
);
