// Helpers for the settings, usage, board and plugin end-to-end tests.
import { randomUUID } from 'node:crypto';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { repoRoot } from './serve.mjs';

export const settingsShotDir = join(repoRoot, 'e2e', 'out', 'settings');

export async function shotAs(page, name) {
  mkdirSync(settingsShotDir, { recursive: true });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.screenshot({ path: join(settingsShotDir, `${name}.png`) });
}

/** Before the Page starts: the release notice counts as seen and the snapshot holds `state`. */
/**
 * A snapshot of its own: the program takes each snapshot into its history once, so two profiles
 * seeded alike on one address would otherwise find the first one's history instead of the seed.
 */
export function unique(snapshot) {
  return { ...snapshot, e2eSeed: randomUUID() };
}

export async function seedProfile(page, state) {
  // Every toast is recorded: a toast line is replaced by the next one and cleared by the timer
  // of an earlier one, so what the line shows at one moment is no record of what was said.
  await page.addInitScript(() => {
    window.__e2eToasts = [];
    window.addEventListener('quv-toast', (e) => window.__e2eToasts.push(String(e.detail)));
  });
  await page.addInitScript((snapshot) => {
    // Only the Page itself is seeded: a sandboxed frame inside it may not touch storage at all.
    if (window !== window.top) return;
    if (sessionStorage.getItem('quv-e2e-seeded')) return;
    sessionStorage.setItem('quv-e2e-seeded', '1');
    localStorage.setItem('quvera_release_notice_0_1_14', '1');
    localStorage.setItem('quvera.state.v1', JSON.stringify(snapshot));
  }, unique(state));
}

/** The user's choice in the native file or folder dialog (browser mode has none to show). */
export async function answerDialogsWith(page, path) {
  await page.evaluate((p) => {
    window.__e2eDialogs = [];
    window.__QUVERA__.dialog.open = async (opts) => {
      window.__e2eDialogs.push(opts);
      return p;
    };
  }, path);
}

export function dialogsAsked(page) {
  return page.evaluate(() => window.__e2eDialogs ?? []);
}

export async function openSettingsPage(page, label) {
  if (
    !(await page
      .locator('.settings')
      .isVisible()
      .catch(() => false))
  )
    await page.locator('.sidebar__settings').click();
  await page.locator('.settings__item', { hasText: label }).click();
  await page.locator('.settings__title', { hasText: label }).waitFor();
}

/**
 * With the settings open on "模型设置" (as the gate's "使用 API Key 直接进入" leaves them): an
 * OpenAI-compatible endpoint, model id and key; the settings are closed afterwards.
 */
export async function configureOpenAiModel(page, { endpoint, modelId, key }) {
  await page.locator('.settings__title', { hasText: '模型设置' }).waitFor();
  await page.getByRole('radio', { name: 'OpenAI 兼容（/chat/completions）' }).click();
  await page.locator('.settings input[name=endpoint]').fill(endpoint);
  await page.locator('.settings input[name=modelId]').fill(modelId);
  await page.locator('.settings input[name=apiKey]').fill(key);
  await page.getByRole('button', { name: '保存', exact: true }).click();
  await page.locator('.key-status', { hasText: '✓ Key 已在凭据管理器' }).waitFor();
  await page.keyboard.press('Escape');
  await page.locator('.settings').waitFor({ state: 'detached' });
}

/** Waits until a toast containing `text` has been shown. */
export async function waitForToast(page, text) {
  await page.waitForFunction((t) => (window.__e2eToasts ?? []).some((m) => m.includes(t)), text);
}
