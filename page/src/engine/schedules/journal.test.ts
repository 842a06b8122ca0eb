import { describe, expect, it } from 'vitest';
import { RunJournal, type JournalStore } from './journal';
import type { ToolContext, ToolExecutor } from '../tools/executor';

function memoryStore(lines: string[] = []): JournalStore & { lines: string[] } {
  return {
    lines,
    async append(line) {
      lines.push(line);
    },
    async load() {
      return [...lines];
    },
  };
}

/** A file system of one file that the executor appends to, as filesystem.append would. */
function fileExecutor() {
  const file: string[] = [];
  const calls: string[] = [];
  const executor: ToolExecutor = {
    async execute(name, args) {
      calls.push(name);
      if (name === 'filesystem.append') file.push(String(args.content));
      return { ok: true, summary: name === 'filesystem.read' ? file.join('') : `已追加 ${String(args.content).length} 字符` };
    },
  };
  return { file, calls, executor };
}

const ctx = { trace: () => {} } as unknown as ToolContext;

describe('a resumed run', () => {
  it('does not repeat a step it recorded, and does the rest', async () => {
    const store = memoryStore();
    const before = fileExecutor();
    const first = (await RunJournal.open(store)).wrap(before.executor);
    await first.execute('filesystem.append', { path: 'a.txt', content: 'one\n' }, ctx);
    await first.execute('filesystem.append', { path: 'a.txt', content: 'two\n' }, ctx);
    // Killed here. The next start opens the same journal; the model asks for all three again.
    const after = fileExecutor();
    after.file.push(...before.file);
    const journal = await RunJournal.open(store);
    expect(journal.steps().map((s) => s.target)).toEqual(['a.txt', 'a.txt']);
    expect(journal.resumeNote()).toContain('filesystem.append a.txt');
    const second = journal.wrap(after.executor);
    for (const content of ['one\n', 'two\n', 'three\n']) {
      const r = await second.execute('filesystem.append', { content, path: 'a.txt' }, ctx);
      expect(r.ok).toBe(true);
    }
    expect(after.file.join('')).toBe('one\ntwo\nthree\n');
    expect(after.calls).toEqual(['filesystem.append']);
  });

  it('repeats an identical step only as often as the run had done it', async () => {
    const store = memoryStore();
    const a = fileExecutor();
    const w = (await RunJournal.open(store)).wrap(a.executor);
    await w.execute('filesystem.append', { path: 'x', content: '-' }, ctx);
    const b = fileExecutor();
    const v = (await RunJournal.open(store)).wrap(b.executor);
    await v.execute('filesystem.append', { path: 'x', content: '-' }, ctx);
    await v.execute('filesystem.append', { path: 'x', content: '-' }, ctx);
    expect(b.file).toEqual(['-']);
  });

  it('records the hash of what a file step wrote, skips reads and failures, and survives a cut last line', async () => {
    const store = memoryStore();
    const failing: ToolExecutor = { execute: async (name) => ({ ok: name !== 'shell.run', summary: 'x' }) };
    const w = (await RunJournal.open(store)).wrap(failing);
    await w.execute('filesystem.write', { path: 'f', content: 'abc' }, ctx);
    await w.execute('filesystem.read', { path: 'f' }, ctx);
    await w.execute('shell.run', { command: 'false' }, ctx);
    store.lines.push('{"k":"step","step":{"tool"');
    const steps = (await RunJournal.open(store)).steps();
    expect(steps).toHaveLength(1);
    expect(steps[0].sha256).toBe('ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
  });

  it('says nothing to the model when nothing ran', async () => {
    expect((await RunJournal.open(memoryStore())).resumeNote()).toBe('');
  });
});

describe('a step the kill caught while it ran', () => {
  it('is named to the model as unknown, and a failed or finished step is not', async () => {
    const store = memoryStore();
    const w = (await RunJournal.open(store)).wrap({
      execute: async (name) => {
        if (name === 'shell.run') throw new Error('boom');
        return { ok: name !== 'download.file', summary: 'ok' };
      },
    });
    await w.execute('filesystem.write', { path: 'done.txt', content: 'x' }, ctx);
    await w.execute('download.file', { url: 'http://127.0.0.1/a' }, ctx);
    await expect(w.execute('shell.run', { command: 'make' }, ctx)).rejects.toThrow('boom');
    // Killed while installing: its begin is the last line.
    store.lines.push(JSON.stringify({ k: 'begin', key: 'software.install {"id":"git"}', tool: 'software.install', target: 'git' }));
    const note = (await RunJournal.open(store)).resumeNote();
    expect(note).toContain('filesystem.write done.txt');
    expect(note).toMatch(/正在执行，结果未知[^]*software\.install git/);
    expect(note).not.toContain('download.file');
    expect(note).not.toContain('shell.run');
  });
});
