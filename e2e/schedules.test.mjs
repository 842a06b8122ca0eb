// Schedules in browser mode: a run missed while the program was closed, and a run killed in
// the middle that resumes from its journal. The Page reads the schedules from the data folder
// when it starts, so each test writes them there and reloads the Page.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startModelServer } from './fixtures/modelServer.mjs';
import { launchChromium } from './lib/browser.mjs';
import { invoke, newWindow, openApp, send, settled, shot } from './lib/app.mjs';
import { freePort, startServe } from './lib/serve.mjs';
import { seedProfile } from './lib/settings.mjs';
import { waitFor } from './lib/window.mjs';

const DAY = 86_400_000;
let browser;
let models;
before(async () => {
  browser = await launchChromium();
  models = await startModelServer();
});
after(async () => {
  await browser?.close();
  await models?.close();
});

const dataDir = (home) => join(home, 'data', 'com.quvera.desktop');
const schedulesFile = (home) => join(dataDir(home), 'schedules.json');
function writeSchedules(home, list) {
  mkdirSync(dataDir(home), { recursive: true });
  writeFileSync(schedulesFile(home), JSON.stringify(list));
}
const readSchedules = (home) => (existsSync(schedulesFile(home)) ? JSON.parse(readFileSync(schedulesFile(home), 'utf8')) : []);
const asked = (goal) => models.requests.filter((r) => r.rawBody.includes(goal));

/** A Page past the gate with its model on the scripted server and its key stored. */
async function openReady(host, workspace, modelId) {
  const { page, context, problems } = await newWindow(browser);
  const provider = { kind: 'openai_compatible', endpoint: models.apiBase, modelId, timeoutSecs: 60 };
  await seedProfile(page, { settings: { provider, modelId, workspacePath: workspace, executionMode: 'full_access' } });
  await openApp(page, host.url);
  await invoke(page, 'credential_set', { key: `provider.openai_compatible.${models.apiBase}.${modelId}`, secret: 'sk-e2e' });
  return { page, context, problems };
}

test('a schedule that was due while the program was closed runs once at start and says it was late', async () => {
  const home = mkdtempSync(join(tmpdir(), 'quvera-sched-late-'));
  const workspace = mkdtempSync(join(tmpdir(), 'quvera-sched-ws-'));
  const host = await startServe({ home });
  try {
    const { page, context, problems } = await openReady(host, workspace, 'scripted-late');
    // A goal that asks for no action (the answer guards leave it alone).
    // Every 2 hours, last run three days ago: dozens of slots were missed, one run stands for them.
    const now = Date.now();
    const goal = '给我一句早安问候';
    writeSchedules(home, [
      {
        id: 's_late',
        goal,
        rule: { kind: 'hourly', hours: 2, from: now - 3 * DAY - 30 * 60_000 },
        enabled: true,
        createdAt: now - 4 * DAY,
        lastSlot: now - 3 * DAY - 30 * 60_000,
      },
    ]);
    models.script({ text: '早安！祝你今天顺利。' });
    await page.reload();
    const done = await waitFor('the late run to end', () => readSchedules(home)[0]?.lastResult, 30_000);
    assert.equal(
      done.ok,
      true,
      `${JSON.stringify(done)}\n${host
        .stderr()
        .split('\n')
        .filter((l) => /schedule|turn/.test(l))
        .join('\n')}`,
    );
    assert.equal(done.late, true);
    assert.equal(asked(goal).length, 1);
    const [s] = readSchedules(home);
    assert.ok(s.lastSlot > now - 2 * 3_600_000 && s.lastSlot <= Date.now(), `the latest slot ran, not an old one: ${s.lastSlot}`);
    assert.equal(s.current, undefined);

    // The run left its task card and its inbox entry, and says it was late.
    await page.locator('.sidebar__nav button', { hasText: '任务' }).first().click();
    await page.locator('.task-row', { hasText: goal }).first().waitFor();
    await page.locator('[data-schedule-id="s_late"]', { hasText: '迟到' }).waitFor();
    await page.getByRole('button', { name: '新建定时任务' }).click();
    await settled(page);
    await shot(page, 'schedules');
    await page.getByRole('button', { name: '通知' }).click();
    const entry = page.getByRole('dialog', { name: 'Quvera Inbox' }).locator('.inbox-entry', { hasText: goal });
    await entry.waitFor();
    assert.match(await entry.innerText(), /已完成（迟到：应于/);
    assert.match(await entry.innerText(), /早安！祝你今天顺利。/);

    // Another start finds nothing due: the missed slots are spent.
    await page.reload();
    await page.locator('.composer, .app').first().waitFor();
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(asked(goal).length, 1);
    assert.deepEqual(problems, []);
    await context.close();
  } finally {
    await host.stop();
  }
});

test('a scheduled run killed after the second of three appends resumes at the next start, and the file holds each line once', async () => {
  const home = mkdtempSync(join(tmpdir(), 'quvera-sched-kill-'));
  const workspace = mkdtempSync(join(tmpdir(), 'quvera-sched-ws-'));
  const port = await freePort();
  const goal = '把三行日志依次追加到 log.txt';
  const append = (line) => ({ toolCall: { name: 'filesystem.append', args: { path: 'log.txt', content: `${line}\n` } } });
  let host = await startServe({ home, port });
  const first = await openReady(host, workspace, 'scripted-kill');
  writeSchedules(home, [{ id: 's_kill', goal, rule: { kind: 'once', at: Date.now() - 1000 }, enabled: true, createdAt: Date.now() - DAY }]);
  models.reset();
  models.script(append('line 1'), append('line 2'), { stallBeforeHeaders: true, text: '不该出现' });
  await first.page.reload();
  await waitFor('the third model call of the run', () => models.stalledCount() >= 1, 30_000);
  assert.equal(readFileSync(join(workspace, 'log.txt'), 'utf8'), 'line 1\nline 2\n');
  host.child.kill('SIGKILL');
  await waitFor('the Host to be gone', () => !host.alive(), 10_000);
  models.release();
  const before = models.requests.length;

  // The model, as models do, may ask for every step again: the journal answers the done ones.
  models.script(append('line 1'), append('line 2'), append('line 3'), { text: '三行都写好了' });
  host = await startServe({ home, port });
  try {
    // The same profile on the same address: the Page finds its settings where it left them.
    // Only the token in the address's fragment differs: going there alone loads nothing anew.
    const { page, context, problems } = first;
    await page.goto(host.url);
    await page.reload();
    await page.waitForSelector('.app', { timeout: 15_000 });
    const done = await waitFor('the resumed run to end', () => readSchedules(home)[0]?.lastResult, 30_000).catch(async (e) => {
      await page.screenshot({ path: '/tmp/sched-kill.png' });
      throw new Error(`${e.message}\n${JSON.stringify(readSchedules(home))}\n${host.stderr().slice(-3000)}`);
    });
    assert.equal(done.ok, true, JSON.stringify(done));
    assert.equal(readFileSync(join(workspace, 'log.txt'), 'utf8'), 'line 1\nline 2\nline 3\n');
    const resumed = models.requests.slice(before).find((r) => r.rawBody.includes(goal.slice(0, 8)));
    assert.ok(resumed, 'the run asked its model again');
    assert.match(resumed.rawBody, /中断前已经完成/);
    assert.match(resumed.rawBody, /filesystem\.append log\.txt/);
    const journal = readFileSync(
      join(dataDir(home), 'runs', `schedule-s_kill-${readSchedules(home)[0].lastSlot.toString(36)}.jsonl`),
      'utf8',
    )
      .trim()
      .split('\n')
      .map((l) => JSON.parse(l));
    assert.deepEqual(
      journal.map((l) => l.k),
      // The resumed run met the first two again and did not run them: they left no new lines.
      ['start', 'begin', 'step', 'begin', 'step', 'begin', 'step', 'end'],
    );
    assert.match(journal[2].step.sha256, /^[0-9a-f]{64}$/);
    assert.equal(readSchedules(home)[0].enabled, false, 'a one-time schedule is spent');
    assert.deepEqual(problems, []);
    await context.close();
  } finally {
    await host.stop();
  }
});

test('the agent only proposes a schedule and the user confirms it on the board; "把这个设为每天 9:00 执行" makes one from the conversation', async () => {
  const home = mkdtempSync(join(tmpdir(), 'quvera-sched-ask-'));
  const workspace = mkdtempSync(join(tmpdir(), 'quvera-sched-ws-'));
  const host = await startServe({ home });
  try {
    const { page, context, problems } = await openReady(host, workspace, 'scripted-ask');
    await page.reload();
    await page.locator('.composer').waitFor();
    models.reset();
    models.script(
      { toolCall: { name: 'schedule.propose', args: { goal: '整理桌面截图', rule: { kind: 'weekly', time: '18:00', days: [5] } } } },
      { text: '好的，已提出每周五 18:00 的提议，请确认。' },
    );
    await send(page, '以后每周五傍晚帮我整理桌面截图');
    await page.locator('.msg--assistant .md', { hasText: '请确认' }).waitFor();
    // Even in full access it is only a proposal: stored, shown, and running nothing.
    await waitFor('the proposal in the data folder', () => readSchedules(home)[0]?.proposed === true);
    await page.locator('.sidebar__nav button', { hasText: '任务' }).first().click();
    const row = page.locator('[data-schedule-id]', { hasText: '整理桌面截图' });
    await row.getByText('待确认').waitFor();
    assert.match(await row.innerText(), /每周五 18:00/);
    await row.getByRole('button', { name: '确认' }).click();
    await row.getByText('已启用').waitFor();
    await waitFor('the confirmed schedule saved', () => readSchedules(home)[0]?.enabled === true && !readSchedules(home)[0].proposed);

    // From the conversation: the previous goal becomes a daily schedule, with no model call.
    await page.locator('.sidebar__nav button', { hasText: '对话' }).first().click();
    await page.locator('.composer').waitFor();
    const calls = models.requests.length;
    models.script({ text: '今天的待办：写周报、回邮件。' });
    await send(page, '列出我今天的待办');
    await page.locator('.msg--assistant .md', { hasText: '今天的待办' }).waitFor();
    await send(page, '把这个设为每天 9:00 执行');
    await page.locator('.msg--assistant', { hasText: '已设为定时任务：每天 9:00' }).waitFor();
    assert.equal(models.requests.length, calls + 1);
    const daily = await waitFor('the daily schedule saved', () => readSchedules(home).find((s) => s.goal === '列出我今天的待办'));
    assert.deepEqual(daily.rule, { kind: 'daily', time: '9:00' });
    assert.equal(daily.enabled, true);
    assert.deepEqual(problems, []);
    await context.close();
  } finally {
    await host.stop();
  }
});
