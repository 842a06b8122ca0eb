// How answers read: highlighted code, typeset math, a drawn Mermaid diagram and a task list, in
// both themes. The screenshots are kept under e2e/out/reading/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { hostBrowserAndModels, newWindow, openWithModel, settled } from './lib/app.mjs';
import { repoRoot } from './lib/serve.mjs';

const parts = hostBrowserAndModels();
const tourDir = join(repoRoot, 'e2e', 'out', 'reading');

const ANSWER = [
  '## 方案',
  '',
  '- [x] 读取配置',
  '- [ ] 写回结果',
  '',
  '面积公式 $A = \\pi r^2$，总和为：',
  '',
  '$$\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}$$',
  '',
  '```python',
  'def area(r: float) -> float:',
  '    # 圆的面积',
  '    return 3.14159 * r ** 2',
  '```',
  '',
  '```mermaid',
  'graph LR',
  '  A[读取] --> B{有效?}',
  '  B -- 是 --> C[写回]',
  '  B -- 否 --> D[报错]',
  '```',
].join('\n');

test('code, math, a Mermaid diagram and task lists render in both themes', async () => {
  const now = Date.now();
  const conversations = [
    {
      id: 'c_read',
      title: '阅读样例',
      createdAt: now,
      updatedAt: now,
      messages: [
        { id: 'm_q', role: 'user', text: '给我一个例子', createdAt: now, streaming: false },
        { id: 'm_a', role: 'assistant', text: ANSWER, createdAt: now + 1, streaming: false },
      ],
    },
  ];
  const { page, problems, context } = await newWindow(parts.browser);
  await openWithModel(page, parts, {}, 'e2e-model', { conversations, activeConversationId: 'c_read' });
  const answer = page.locator('#msg-m_a');
  await answer.locator('code.hljs .hljs-keyword').first().waitFor();
  await answer.locator('.md-math--display .katex-display').waitFor();
  assert.equal(await answer.locator('.md-math .katex').count(), 2);
  assert.deepEqual(await answer.locator('.md-task input').evaluateAll((boxes) => boxes.map((b) => [b.checked, b.disabled])), [
    [true, true],
    [false, true],
  ]);

  // The diagram is drawn inside its own sandboxed frame, never in the Page.
  const frameEl = answer.locator('iframe.codebox__diagram-frame');
  assert.equal(await frameEl.getAttribute('sandbox'), 'allow-scripts');
  const diagram = frameEl.contentFrame();
  await diagram.locator('#diagram svg').waitFor({ timeout: 20_000 });
  assert.match(await diagram.locator('#diagram svg').innerHTML(), /读取/);
  assert.equal(await page.evaluate(() => document.querySelectorAll('svg[id^="diagram-"]').length), 0);
  await page.waitForFunction(() => document.querySelector('iframe.codebox__diagram-frame').getBoundingClientRect().height > 60);
  const frameOrigin = await diagram.locator('body').evaluate(() => window.origin);
  assert.equal(frameOrigin, 'null', 'the diagram frame has an opaque origin');

  mkdirSync(tourDir, { recursive: true });
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
    // The diagram is drawn again in the theme's palette.
    await page.waitForTimeout(800);
    await settled(page);
    await answer.screenshot({ path: join(tourDir, `answer-${theme}.png`) });
  }
  assert.deepEqual(problems, []);
  await context.close();
});
