// Helpers for the settings, usage, board and plugin end-to-end tests.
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
export async function seedProfile(page, state) {
  await page.addInitScript((snapshot) => {
    if (sessionStorage.getItem('quv-e2e-seeded')) return;
    sessionStorage.setItem('quv-e2e-seeded', '1');
    localStorage.setItem('quvera_release_notice_0_1_14', '1');
    localStorage.setItem('quvera.state.v1', JSON.stringify(snapshot));
  }, state);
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
  if (!(await page.locator('.settings').isVisible().catch(() => false))) await page.locator('.sidebar__settings').click();
  await page.locator('.settings__item', { hasText: label }).click();
  await page.locator('.settings__title', { hasText: label }).waitFor();
}
