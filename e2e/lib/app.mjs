// Helpers for driving the whole application window in browser mode.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { repoRoot } from './serve.mjs';

/** Screenshots of the main states are kept here as test artifacts. */
export const shotDir = join(repoRoot, 'e2e', 'out', 'app');

export async function shot(page, name) {
  mkdirSync(shotDir, { recursive: true });
  await page.screenshot({ path: join(shotDir, `${name}.png`) });
}

/** A fresh browser profile (its own local storage) with the window's default size. */
export async function newWindow(browser, { colorScheme = 'light' } = {}) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, colorScheme });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error' && !/Failed to load resource/.test(m.text())) problems.push(m.text());
  });
  return { context, page, problems };
}

/** Opens the Page and waits until start-up has decided (the layout is drawn). */
export async function openApp(page, url) {
  await page.goto(url);
  await page.waitForSelector('.app', { timeout: 15_000 });
}

/**
 * Seeds the first snapshot of a fresh profile, once per origin and in the top frame only: later
 * pages of the profile (a reload, a restart on the same address) find what the program kept.
 */
export async function seedSnapshot(context, snapshot) {
  await context.addInitScript(
    ([key, text]) => {
      if (window !== window.top || localStorage.getItem('e2e.seeded')) return;
      localStorage.setItem('e2e.seeded', '1');
      localStorage.setItem(key, text);
    },
    ['quvera.state.v1', JSON.stringify(snapshot)],
  );
}

export function invoke(page, cmd, args) {
  return page.evaluate(([c, a]) => window.__QUVERA__.invoke(c, a), [cmd, args]);
}

/** Keeps the release notice from covering the window (as after its first dismissal). */
export async function dismissReleaseNotice(page) {
  const button = page.getByRole('button', { name: '开始使用' });
  if (await button.isVisible().catch(() => false)) await button.click();
}

/** Resolves once the page's main thread has drawn a frame (so a screenshot shows the state). */
export function settled(page) {
  return page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}
