// A tour of every view in both themes at the default and the smallest supported window size:
// readable text (contrast of at least 4.5:1 against what is really behind it), button labels that
// stay on one line, nothing wider than the window, icons drawn as shapes rather than characters
// that need an emoji font, and no window buttons when there is no window to control.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { hostBrowserAndModels, invoke, openApp, settled } from './lib/app.mjs';
import { repoRoot } from './lib/serve.mjs';
import { openSettingsPage, seedProfile } from './lib/settings.mjs';

const parts = hostBrowserAndModels();
const tourDir = join(repoRoot, 'e2e', 'out', 'tour');

const SIZES = [
  ['1440', { width: 1440, height: 900 }],
  ['1024', { width: 1024, height: 700 }],
];
const THEMES = ['light', 'dark'];

/** Characters that draw as empty boxes without an emoji or symbol font. */
const ICON_GLYPHS = ['🔔', '⚠', '⧉', '⌧', '─', '□', '❐', '✕', '🆕', '⚙', '⚡'];

const SETTINGS_PAGES = [
  ['general', '常规外观'],
  ['models', '模型设置'],
  ['browser', '浏览器控制'],
  ['computer', '电脑控制'],
  ['shortcuts', '键盘快捷键'],
  ['memory', '记忆'],
  ['subagents', '子智能体'],
  ['plugins', '插件'],
  ['mcp', 'MCP 服务器'],
  ['skills', '技能'],
  ['commands', '命令'],
  ['hooks', '钩子'],
  ['usage', '使用统计'],
  ['account', '账号'],
  ['privacy', '隐私'],
  ['about', '关于Agent'],
  ['plans', '套餐与订阅'],
];

async function closeOverlays(page) {
  for (let i = 0; i < 3; i++) {
    if (!(await page.locator('.settings, .overlay, .palette, [role=dialog]').count())) return;
    await page.keyboard.press('Escape');
    await settled(page);
  }
}

async function sidebarView(page, label, ready) {
  await closeOverlays(page);
  await page.locator('.sidebar__nav button', { hasText: label }).click();
  await page.locator(ready).first().waitFor();
}

let permissionRound = 0;

const VIEWS = [
  {
    name: 'chat',
    inspector: true,
    open: async (page) => {
      await closeOverlays(page);
      await page.locator('.sidebar__nav button', { hasText: '对话' }).click();
      await page.locator('.conv-item', { hasText: '你好' }).first().click();
      await page.locator('.msg--assistant .md', { hasText: '你好，我在' }).waitFor();
      if (!(await page.locator('.inspector').count())) await page.locator('.topbar button[title^="检查器"]').click();
      await page.locator('.inspector').waitFor();
    },
  },
  {
    name: 'full-access',
    inspector: true,
    open: async (page) => {
      await closeOverlays(page);
      await page.locator('.topbar__left .chip', { hasText: '请求确认' }).click();
      await page.getByRole('option', { name: /^完全访问/ }).click();
      await page.locator('.topbar .badge--danger').waitFor();
    },
    after: async (page) => {
      await page.locator('.topbar__left .chip', { hasText: '完全访问' }).click();
      await page.getByRole('option', { name: /^请求确认/ }).click();
    },
  },
  {
    name: 'inbox',
    open: async (page) => {
      await closeOverlays(page);
      await page.getByRole('button', { name: '通知' }).click();
      await page.locator('.inbox-panel').waitFor();
    },
    after: (page) => page.getByRole('button', { name: '通知' }).click(),
  },
  {
    name: 'palette',
    open: async (page) => {
      await closeOverlays(page);
      await page.keyboard.press('Control+k');
      await page.locator('.palette').waitFor();
    },
  },
  {
    name: 'avatar',
    open: async (page) => {
      await closeOverlays(page);
      await page.locator('.sidebar__avatar button').click();
      await page.getByRole('dialog', { name: '账号' }).waitFor();
    },
  },
  // The inspector describes a conversation's work; views with nothing there give its width back.
  { name: 'tasks', inspector: true, open: (page) => sidebarView(page, '任务', '.slots') },
  { name: 'projects', inspector: false, open: (page) => sidebarView(page, '项目', '.center > *') },
  { name: 'agents', inspector: true, open: (page) => sidebarView(page, '智能体群', '.center > *') },
  { name: 'plugins', inspector: false, open: (page) => sidebarView(page, '插件', '.plugin-card') },
  { name: 'remote', inspector: false, open: (page) => sidebarView(page, '远程设备', '.remote__card') },
  {
    name: 'permission',
    open: async (page) => {
      await closeOverlays(page);
      const work = await invoke(page, 'smart_root');
      // An allowed tool stays allowed for the session, so each round asks for another one.
      const calls = [
        { name: 'filesystem.write', args: { path: `${work}/tour.txt`, content: 'x' } },
        { name: 'filesystem.append', args: { path: `${work}/tour.txt`, content: 'y' } },
        { name: 'shell.run', args: { command: 'true' } },
        { name: 'mcp.call', args: { server: 'tour', tool: 'none', args: {} } },
      ];
      parts.models.script({ text: '我来处理。\n\n', toolCall: calls[permissionRound++ % calls.length] }, { text: '已写好。' });
      await page.locator('.sidebar__new').click();
      const input = page.locator('.composer__input');
      await input.fill('写一个文件');
      await input.press('Enter');
      await page.getByRole('button', { name: '本次允许' }).waitFor({ timeout: 20_000 });
    },
    // Allowed, so the turn ends on its own and the next round starts from a quiet window.
    after: async (page) => {
      await page.getByRole('button', { name: '本次允许' }).click();
      await page.locator('.msg--assistant .md', { hasText: '已写好。' }).waitFor({ timeout: 20_000 });
      await page.waitForFunction(() => !document.querySelector('.send-btn--stop'), null, { timeout: 20_000 });
    },
  },
  ...SETTINGS_PAGES.map(([id, label]) => ({
    name: `settings-${id}`,
    open: async (page) => {
      await openSettingsPage(page, label);
      // Pages that read the Host or the vendor service show their answer a moment later.
      await page.waitForTimeout(150);
    },
  })),
];

/** Everything checked on screen, measured in the page. */
function inspect(glyphs) {
  const parse = (c) => {
    const m = /rgba?\(([^)]+)\)/.exec(c);
    if (!m) {
      // color(srgb r g b / a), from color-mix()
      const s = /color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)(?: \/ ([\d.e-]+))?\)/.exec(c);
      if (!s) return null;
      return [s[1] * 255, s[2] * 255, s[3] * 255, s[4] === undefined ? 1 : Number(s[4])];
    }
    const p = m[1]
      .split(/[\s,/]+/)
      .filter(Boolean)
      .map(Number);
    return [p[0], p[1], p[2], p[3] ?? 1];
  };
  const over = (top, under) => {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1);
  };
  const lum = (c) => {
    const ch = c.slice(0, 3).map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * ch[0] + 0.7152 * ch[1] + 0.0722 * ch[2];
  };
  const ratio = (a, b) => {
    const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
  };
  const hex = (c) => `rgb(${c.slice(0, 3).map(Math.round).join(',')})`;

  /** The colour behind an element: translucent layers composed over the opaque one below. */
  const backdrop = (el) => {
    const layers = [];
    for (let e = el; e; e = e.parentElement) {
      const s = getComputedStyle(e);
      if (s.backgroundImage !== 'none' && !/url\(/.test(s.backgroundImage)) return null; // a gradient
      const bg = parse(s.backgroundColor);
      if (bg && bg[3] > 0) {
        layers.push(bg);
        if (bg[3] >= 1) break;
      }
    }
    let base = [255, 255, 255, 1];
    if (!layers.length || layers[layers.length - 1][3] < 1) base = parse(getComputedStyle(document.body).backgroundColor) ?? base;
    for (let i = layers.length - 1; i >= 0; i--) base = over(layers[i], base);
    return base;
  };
  const opacity = (el) => {
    let o = 1;
    for (let e = el; e; e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
    return o;
  };
  const visible = (el) => {
    if (!el.checkVisibility({ opacityProperty: true, visibilityProperty: true })) return false;
    const r = el.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0 && r.right > 0 && r.bottom > 0 && r.left < innerWidth && r.top < innerHeight)) return false;
    // Under a full-window page or a dialog's shade, what is behind is not what the user reads.
    const x = Math.min(innerWidth - 1, Math.max(0, r.left + r.width / 2));
    const y = Math.min(innerHeight - 1, Math.max(0, r.top + r.height / 2));
    const top = document.elementFromPoint(x, y);
    return !top || el.contains(top) || top.contains(el);
  };
  const skipped = (el) => el.closest('svg, canvas, iframe, img, video, .remote__qr, [aria-hidden="true"]');

  const contrast = [];
  let measured = 0;
  const check = (el, text, color) => {
    const bg = backdrop(el);
    if (!bg) return;
    const fg = parse(color);
    if (!fg || fg[3] === 0) return;
    measured++;
    const shown = over([fg[0], fg[1], fg[2], fg[3] * opacity(el)], bg);
    const r = ratio(shown, bg);
    if (r < 4.5) contrast.push(`"${text.slice(0, 40)}" (${el.className || el.tagName}) ${hex(shown)} on ${hex(bg)} = ${r.toFixed(2)}`);
  };
  const wrapped = [];
  const chromeGlyphs = [];
  for (const el of document.body.querySelectorAll('*')) {
    if (skipped(el) || !visible(el)) continue;
    const own = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
    if ((el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') && el.placeholder && !el.value) {
      check(el, `placeholder ${el.placeholder}`, getComputedStyle(el, '::placeholder').color);
    }
    if (!own.length) continue;
    const text = own.map((n) => n.textContent.trim()).join(' ');
    check(el, text, getComputedStyle(el).color);
    if (!el.closest('.msg__bubble, .md, .trace, .reasoning')) {
      for (const g of glyphs) if (text.includes(g)) chromeGlyphs.push(`${g} in "${text.slice(0, 40)}" (${el.className || el.tagName})`);
    }
    const button = el.closest('button, .btn, .chip');
    if (button) {
      for (const n of own) {
        const range = document.createRange();
        range.selectNodeContents(n);
        const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top / 4)));
        if (tops.size > 1) wrapped.push(`"${n.textContent.trim().slice(0, 40)}" (${button.className || 'button'})`);
      }
    }
  }
  const clipped = [...document.querySelectorAll('[role=tablist]')]
    .filter((t) => visible(t) && t.scrollWidth > t.clientWidth + 1)
    .map((t) => `${t.className || 'tablist'} needs ${t.scrollWidth}px of ${t.clientWidth}px`);
  const widest = Math.max(
    document.documentElement.scrollWidth,
    document.body.scrollWidth,
    document.querySelector('.app')?.scrollWidth ?? 0,
  );
  return {
    measured,
    contrast: [...new Set(contrast)],
    wrapped: [...new Set(wrapped)],
    clipped,
    inspector: Boolean(document.querySelector('.inspector')),
    glyphs: [...new Set(chromeGlyphs)],
    overflow: widest > innerWidth ? `${widest}px wide in a ${innerWidth}px window` : '',
    windowButtons: document.querySelectorAll('.titlebar__buttons button').length,
  };
}

test('every view reads well in both themes at 1440×900 and 1024×700', async () => {
  mkdirSync(tourDir, { recursive: true });
  const context = await parts.browser.newContext({ viewport: SIZES[0][1] });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));

  const provider = { kind: 'openai_compatible', endpoint: parts.models.apiBase, modelId: 'tour-model', timeoutSecs: 60 };
  await seedProfile(page, { settings: { provider, modelId: 'tour-model', executionMode: 'request' } });
  await openApp(page, parts.host.url);
  await invoke(page, 'credential_set', { key: `provider.openai_compatible.${parts.models.apiBase}.tour-model`, secret: 'sk-tour' });
  await page.reload();
  await page.locator('.composer').waitFor();
  // The pictures and measures are of settled screens, not of a colour or a dialog easing in.
  await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; animation: none !important; }' });

  parts.models.script({ text: '你好，我在。需要我帮你整理今天的任务吗？', usage: { input: 12, output: 16 } });
  await page.locator('.sidebar__new').click();
  await page.locator('.composer__input').fill('你好');
  await page.locator('.composer__input').press('Enter');
  await page.locator('.msg--assistant .md', { hasText: '你好，我在' }).waitFor({ timeout: 20_000 });
  await page.waitForFunction(() => !document.querySelector('.send-btn--stop'));

  const failures = [];
  for (const [sizeName, size] of SIZES) {
    await page.setViewportSize(size);
    for (const theme of THEMES) {
      await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
      for (const view of VIEWS) {
        await view.open(page);
        await settled(page);
        await page.screenshot({ path: join(tourDir, `${view.name}-${theme}-${sizeName}.png`) });
        const seen = await page.evaluate(inspect, ICON_GLYPHS);
        const where = `${view.name} ${theme} ${sizeName}`;
        // A screen with next to nothing measured means the walk missed it, not that it passed.
        if (seen.measured < 4) failures.push(`${where}: only ${seen.measured} texts measured`);
        for (const c of seen.contrast) failures.push(`${where}: low contrast ${c}`);
        for (const w of seen.wrapped) failures.push(`${where}: button label wraps ${w}`);
        for (const c of seen.clipped) failures.push(`${where}: tabs clipped, ${c}`);
        await view.after?.(page);
        if (view.inspector !== undefined && seen.inspector !== view.inspector)
          failures.push(`${where}: inspector ${seen.inspector ? 'shown' : 'missing'}`);
        for (const g of seen.glyphs) failures.push(`${where}: icon drawn as a character ${g}`);
        if (seen.overflow) failures.push(`${where}: overflows, ${seen.overflow}`);
        if (seen.windowButtons) failures.push(`${where}: ${seen.windowButtons} window buttons in browser mode`);
      }
    }
  }
  assert.equal(failures.length, 0, `\n${failures.join('\n')}`);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the avatar opens the account dialog: Escape closes it, and a signed-out user is led to sign-in', async () => {
  const context = await parts.browser.newContext({ viewport: SIZES[0][1] });
  const page = await context.newPage();
  await seedProfile(page, { settings: {} });
  await openApp(page, parts.host.url);
  await page.getByRole('button', { name: '使用 API Key 直接进入' }).click();
  await closeOverlays(page);

  const dialog = page.getByRole('dialog', { name: '账号' });
  await page.locator('.sidebar__avatar button').click();
  await dialog.getByText('未登录').waitFor();
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });

  await page.locator('.sidebar__avatar button').click();
  await dialog.getByRole('button', { name: '登录', exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.locator('.settings__title', { hasText: '账号' }).waitFor();
  await page.getByPlaceholder('you@example.com').waitFor();

  // No Windows shortcut is named where the shell is not Windows.
  await closeOverlays(page);
  const voice = await page.locator('.composer__dock button[title^="语音输入"]').getAttribute('title');
  assert.equal(voice, '语音输入');

  // The inspector's edge shows itself under the pointer.
  const edge = page.locator('.resizer');
  const lineColour = () => edge.evaluate((el) => getComputedStyle(el, '::before').backgroundColor);
  assert.equal(await lineColour(), 'rgba(0, 0, 0, 0)');
  await edge.hover();
  assert.notEqual(await lineColour(), 'rgba(0, 0, 0, 0)');
  assert.equal(await edge.evaluate((el) => getComputedStyle(el).cursor), 'col-resize');
  await context.close();
});
