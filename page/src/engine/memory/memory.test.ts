import * as nodeFs from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, it } from 'vitest';
import { installDiskHost } from '../executor/testing/diskHost';
import { memoryHooksOf } from './hooks';
import { recallBlock, searchRecords, termsOf, type RoundRecord } from './recall';
import type { MemoryStore } from './store';
import { createEngine } from '../createEngine';
import type { MemoryHooks } from '../turn/hooks';

let memoryHooks: MemoryHooks;
let store: MemoryStore;

const host = installDiskHost();

beforeEach(() => {
  host.reset();
  store = createEngine().memory;
  memoryHooks = memoryHooksOf(store);
});

function rec(n: number, text: string, conv = 'c1', role: 'user' | 'assistant' = 'user'): RoundRecord {
  return { n, conv, role, text, ts: n };
}

/** One old record under test, followed by the 24 newest that recall never searches. */
function withRecent(old: RoundRecord[], conv = 'c1'): RoundRecord[] {
  return [...old, ...Array.from({ length: 24 }, (_, i) => rec(1000 + i, 'filler filler 填充', conv))];
}

describe('terms', () => {
  it.each([
    ['Hello, World_2 a b', ['hello', 'world_2']],
    ['季度报告', ['季度', '度报', '报告']],
    ['单 字', []],
    ['OKR 季度 okr', ['okr', '季度']],
  ])('%s', (text, terms) => {
    expect(termsOf(text)).toEqual(terms);
  });
});

describe('search', () => {
  it.each([
    ['a three-letter term once and a two-letter term twice (3.5)', 'api js js', true],
    ['a two-letter term three times (3)', 'js js js js', true],
    ['a two-letter term twice and nothing else (2)', 'js js', false],
    ['a three-letter term once and a two-letter term once (2.5)', 'api js', false],
  ])('%s', (_n, text, recalled) => {
    const found = searchRecords(withRecent([rec(1, text)]), 'fix the api in js', 'c1');
    expect(found.map((r) => r.n)).toEqual(recalled ? [1] : []);
  });

  it('needs two terms, an older record than the newest 24, and the same conversation', () => {
    const old = [rec(1, '季度报告 季度报告 季度报告'), rec(2, '季度报告 季度报告 季度报告', 'c2')];
    expect(searchRecords(withRecent(old), '季度', 'c1')).toEqual([]);
    expect(searchRecords(old.slice(0, 1).concat(withRecent([]).slice(0, 23)), '季度报告', 'c1')).toEqual([]);
    expect(searchRecords(withRecent(old), '季度报告', 'c1').map((r) => r.n)).toEqual([1]);
  });

  it('keeps the best three, equal scores in log order', () => {
    const old = [rec(1, 'alpha beta'), rec(2, 'alpha beta gamma'), rec(3, 'alpha beta'), rec(4, 'alpha beta'), rec(5, 'alpha')];
    expect(searchRecords(withRecent(old), 'alpha beta gamma', 'c1').map((r) => r.n)).toEqual([2, 1, 3]);
  });
});

describe('recall block', () => {
  it('puts the manual list first and the rounds after it', () => {
    const block = recallBlock(['喜欢简洁'], [rec(7, 'x'.repeat(900)), rec(9, '好', 'c1', 'assistant')]);
    expect(block).toBe(
      `【全局记忆 · 用户手动维护，始终有效】\n· 喜欢简洁\n【自动回忆 · 与本请求相关的更早对话，可直接引用】\n#7（用户）：${'x'.repeat(800)}\n---\n#9（AI）：好`,
    );
    expect(recallBlock(['喜欢简洁'], [])).toBe('【全局记忆 · 用户手动维护，始终有效】\n· 喜欢简洁');
    expect(recallBlock([], [])).toBe('');
  });
});

describe('the round log and the manual list on disk', () => {
  it('skips damaged lines, numbers on from the largest round, and recalls old rounds', async () => {
    const lines = [
      '{"n":3,"conv":"c1","role":"user","text":"deploy the nginx proxy config","ts":1}',
      'not json',
      '{"n":"4","conv":"c1","role":"user","text":"x","ts":1}',
      '{"n":5,"conv":"c1","role":"robot","text":"x","ts":1}',
      '{"n":8,"conv":"c1","role":"assistant","text":"ok","ts":1}',
    ];
    nodeFs.writeFileSync(join(host.data, 'memory', 'rounds.jsonl'), `${lines.join('\n')}\n`);
    await store.loadRounds();
    expect(store.currentRound()).toBe(8);
    for (let i = 0; i < 24; i++) memoryHooks.recordUser(`later ${i}`, 'c1', 'r');
    const recall = await memoryHooks.recall('nginx proxy again', 'c1', {} as never);
    expect(recall?.numbers).toEqual([3]);
    expect(store.currentRound()).toBe(32);
    memoryHooks.recordAssistant('done', undefined, 'r');
    await new Promise((r) => setTimeout(r, 20));
    const stored = nodeFs.readFileSync(join(host.data, 'memory', 'rounds.jsonl'), 'utf8').trim().split('\n');
    expect(JSON.parse(stored.at(-1)!)).toMatchObject({ n: 33, conv: 'default', role: 'assistant', text: 'done' });
  });

  it('treats a damaged manual list as empty and saves each change whole', async () => {
    nodeFs.writeFileSync(join(host.data, 'memory', 'manual.json'), '{"not":"a list"}');
    await store.loadManual();
    expect(store.manualEntries()).toEqual([]);
    const a = store.addManual('  第一条  ')!;
    const b = store.addManual('第二条')!;
    store.updateManual(a.id, '第一条（改）');
    store.deleteManual(b.id);
    expect(store.addManual('   ')).toBeNull();
    await new Promise((r) => setTimeout(r, 20));
    const saved = JSON.parse(nodeFs.readFileSync(join(host.data, 'memory', 'manual.json'), 'utf8'));
    expect(saved).toEqual([{ id: a.id, text: '第一条（改）', at: expect.any(Number) }]);
    const recall = await memoryHooks.recall('hello', 'c9', {} as never);
    expect(recall).toEqual({ numbers: [], block: '【全局记忆 · 用户手动维护，始终有效】\n· 第一条（改）' });
  });

  describe('a list that could not be read', () => {
    const file = () => join(host.data, 'memory', 'manual.json');
    const earlier = [{ id: 'mm_old1', text: '周一开会', at: 1 }, { id: 'mm_old2', text: '用中文回答', at: 2 }];
    const stored = () => JSON.parse(nodeFs.readFileSync(file(), 'utf8'));
    const settle = () => new Promise((r) => setTimeout(r, 20));

    beforeEach(() => nodeFs.writeFileSync(file(), JSON.stringify(earlier)));

    it('is never saved over: an add after a failed load waits until a load succeeds', async () => {
      let failing = true;
      host.override('memory_manual_load', () => {
        if (failing) throw new Error('stream did not contain valid UTF-8');
        return nodeFs.readFileSync(file(), 'utf8');
      });
      await store.loadManual();
      expect(store.manualState()).toEqual({ status: 'failed', error: expect.stringContaining('stream did not contain valid UTF-8'), unsaved: false });
      store.addManual('新的一条');
      await settle();
      expect(stored()).toEqual(earlier);
      expect(store.manualState().unsaved).toBe(true);
      failing = false;
      await store.loadManual();
      await settle();
      expect(stored().map((e: { text: string }) => e.text)).toEqual(['新的一条', '周一开会', '用中文回答']);
      expect(store.manualState()).toEqual({ status: 'ready', error: null, unsaved: false });
    });

    it('merges changes made while the load is under way, before anything is saved', async () => {
      let answer: (text: string) => void = () => {};
      host.override('memory_manual_load', () => new Promise<string>((r) => (answer = r)));
      const loading = store.loadManual();
      store.addManual('加载中添加');
      store.deleteManual('mm_old2');
      await settle();
      expect(host.calls.filter((c) => c.cmd === 'memory_manual_save')).toEqual([]);
      answer(JSON.stringify(earlier));
      await loading;
      await settle();
      expect(stored().map((e: { text: string }) => e.text)).toEqual(['加载中添加', '周一开会']);
    });
  });
});

