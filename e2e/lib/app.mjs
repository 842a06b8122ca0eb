// Helpers for driving the whole application window in browser mode.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { startModelServer } from '../fixtures/modelServer.mjs';
import { launchChromium } from './browser.mjs';
import { repoRoot, startServe } from './serve.mjs';
import { seedProfile, unique } from './settings.mjs';

/**
 * The usual parts of a browser-mode test file: the Host serving the Page, Chromium and the
 * scripted model server, started before its tests and stopped after them. Read them from the
 * returned object once the tests run.
 */
export function hostBrowserAndModels() {
  const parts = { host: null, browser: null, models: null };
  before(async () => {
    parts.host = await startServe();
    parts.browser = await launchChromium();
    parts.models = await startModelServer();
  });
  after(async () => {
    await parts.browser?.close();
    await parts.host?.stop();
    await parts.models?.close();
  });
  return parts;
}

/** Screenshots of the main states are kept here as test artifacts. */
export const shotDir = join(repoRoot, 'e2e', 'out', 'app');

export async function shot(page, name) {
  mkdirSync(shotDir, { recursive: true });
  await page.screenshot({ path: join(shotDir, `${name}.png`) });
}

/** A fresh browser profile (its own local storage) with the window's default size. */
export async function newWindow(browser, { colorScheme = 'light', viewport = { width: 1440, height: 900 } } = {}) {
  const context = await browser.newContext({ viewport, colorScheme });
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
    ['quvera.state.v1', JSON.stringify(unique(snapshot))],
  );
}

export function invoke(page, cmd, args) {
  return page.evaluate(([c, a]) => window.__QUVERA__.invoke(c, a), [cmd, args]);
}

/** What the program has saved, read from its history store, in the shape of the state. */
export async function savedState(page) {
  return page.evaluate(async () => {
    const invoke = window.__QUVERA__.invoke;
    const doc = await invoke('history_doc_get', { key: 'state' });
    const list = await invoke('history_list', {});
    const conversations = await Promise.all(list.map((c) => invoke('history_load', { id: c.id })));
    return doc === null && conversations.length === 0 ? null : { ...(doc ?? {}), conversations };
  });
}

/** Waits until `check` holds of the saved state. */
export async function waitForSaved(page, check, timeout = 10_000) {
  const until = Date.now() + timeout;
  for (;;) {
    const state = await savedState(page);
    if (state && check(state)) return state;
    if (Date.now() > until) throw new Error('the saved state never got there');
    await page.waitForTimeout(100);
  }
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

/**
 * A profile past the gate whose model is `modelId` on the scripted model server, its key
 * stored: the Page opens ready to chat with `settings` over the defaults, and `state` (such as
 * conversations) in its first snapshot.
 */
export async function openWithModel(page, parts, settings = {}, modelId = 'e2e-model', state = {}) {
  const provider = { kind: 'openai_compatible', endpoint: parts.models.apiBase, modelId, timeoutSecs: 60 };
  await seedProfile(page, { ...state, settings: { provider, modelId, ...settings } });
  await openApp(page, parts.host.url);
  await invoke(page, 'credential_set', { key: `provider.openai_compatible.${parts.models.apiBase}.${modelId}`, secret: 'sk-e2e' });
  await page.reload();
  await page.locator('.composer').waitFor();
}

/** Types `text` into the composer, sends it, and waits until the sent message is shown. */
export async function send(page, text) {
  const input = page.locator('.composer__input');
  await input.fill(text);
  await input.press('Enter');
  await page.locator('.msg--user .msg__bubble', { hasText: text }).waitFor();
}
