import { describe, expect, it } from 'vitest';
import type { TraceItem } from '../../engine/state/types';
import { fileBadge } from './fileTypes';
import { freePath, variantPath } from './saveAs';
import { reasoningSummary, traceLabel, visibleTrace } from './trace';
import { failedReply, failureLine, settingsStep } from './failedReply';

const item = (label: string): TraceItem => ({ kind: 'tool', label, at: 1 });

describe('trace list', () => {
  it.each([
    ['理解目标中', true],
    ['计划：3 个任务', true],
    ['计划 12 个任务', true],
    ['计划：3 个任务完成', false],
    ['任务 t2 → running', true],
    ['任务 t2 → failed', false],
    ['读取文件 a.txt', false],
  ])('%s hidden: %s', (label, hidden) => {
    expect(visibleTrace([item(label)], false).items.length).toBe(hidden ? 0 : 1);
  });

  it('folds all but the newest 40 while streaming and shows all after', () => {
    const trace = [item('理解目标中'), ...Array.from({ length: 45 }, (_, i) => item(`step ${i}`))];
    const live = visibleTrace(trace, true);
    expect(live.folded).toBe(5);
    expect(live.items[0].label).toBe('step 5');
    expect(visibleTrace(trace, false)).toMatchObject({ folded: 0, items: { length: 45 } });
  });

  it.each([
    ['任务 t2 → failed', '任务 2 失败'],
    ['任务 t10 → cancelled', '任务 10 已取消'],
    ['filesystem.write', '写入文件'],
    ['shell.run 失败', '执行命令 失败'],
    ['权限被拒绝：download.file', '权限被拒绝：下载文件'],
    ['未知工具 weather.today', '未知工具 weather.today'],
    ['调用模型 gpt-4.1', '调用模型 gpt-4.1'],
  ])('%s reads as %s', (label, shown) => {
    expect(traceLabel(label)).toBe(shown);
  });

  it('sums up reasoning by its length', () => {
    expect(reasoningSummary('x'.repeat(1200), false)).toBe('已深度思考 · 1200 字');
    expect(reasoningSummary('abc', true)).toBe('思考中 · 3 字');
  });
});

describe('file badges', () => {
  it.each([
    ['index.HTML', 'HTML', 'blue'],
    ['a.jpeg', 'JPG', 'green'],
    ['x.7z', '7Z', 'orange'],
    ['notes', '文件', 'gray'],
    ['data.parquet', 'PARQ', 'gray'],
  ])('%s → %s %s', (name, label, tone) => expect(fileBadge(name)).toEqual({ label, tone }));
});

describe('free name for save as', () => {
  it.each([
    ['/d/page.html', 3, '/d/page-3.html'],
    ['/d/archive.tar.gz', 2, '/d/archive.tar-2.gz'],
    ['/d/README', 2, '/d/README-2'],
    ['/d/.env', 2, '/d/.env-2'],
    ['C:\\a.b\\file', 2, 'C:\\a.b\\file-2'],
  ])('%s variant %d is %s', (path, n, expected) => expect(variantPath(path, n)).toBe(expected));

  it('skips the chosen name and its variant 2 when both exist', async () => {
    const existing = new Set(['/d/page.html', '/d/page-2.html']);
    expect(await freePath('/d/page.html', async (p) => existing.has(p))).toBe('/d/page-3.html');
    expect(await freePath('/d/new.html', async (p) => existing.has(p))).toBe('/d/new.html');
  });
});

describe('failed replies', () => {
  it.each([
    ['an auth failure points to the key', '前文\n\n⚠️ 执行失败：认证失败(401)：请检查 API Key', true, '去设置'],
    ['a refused connection points to the address', '\n\n⚠️ 执行失败：网络错误：Couldn\'t connect to server\n（网络中断已自动重试仍失败）', true, '检查地址'],
    ['a warning quoted mid-answer is no failure', '⚠️ 注意：先备份\n\n然后再改。', false, null],
  ])('%s', (_n, text, failed, step) => {
    expect(failedReply(text)).toBe(failed);
    expect(failed ? settingsStep(failureLine(text)) : null).toBe(step);
  });
});
