import * as nodeFs from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { createEngine } from './createEngine';
import { installDiskHost } from './executor/testing/diskHost';
import { initialState } from './state/welcome';
import { installAgentParts, prepareTurns } from './wiring';

const host = installDiskHost();

describe('preparing turns at start-up', () => {
  it('leaves the first turn the stored log and the skills root at hand, and the manual list to its first use', async () => {
    host.reset();
    const rounds = Array.from({ length: 30 }, (_, i) => ({ n: i + 1, conv: 'c_old', role: 'user', text: i === 0 ? 'nginx proxy 配置在共享盘' : `闲聊 ${i}`, ts: i + 1 }));
    nodeFs.mkdirSync(join(host.data, 'memory'), { recursive: true });
    nodeFs.writeFileSync(join(host.data, 'memory', 'rounds.jsonl'), rounds.map((r) => JSON.stringify(r)).join('\n') + '\n');
    nodeFs.mkdirSync(host.path('skills'), { recursive: true });
    nodeFs.writeFileSync(host.path('skills', 'weekly.md'), '# 周报\n每周五整理周报。');
    const engine = createEngine();
    installAgentParts(engine);
    const settings = initialState().settings;

    await prepareTurns(engine, settings);
    expect(host.calls.map((c) => c.cmd)).toEqual(expect.arrayContaining(['memory_load', 'smart_root']));
    // The manual list is read at its first use: it may be edited by hand after the start.
    expect(host.calls.map((c) => c.cmd)).not.toContain('memory_manual_load');

    host.calls.length = 0;
    const recall = await engine.hooks.memory.recall('nginx proxy again', 'c_old', settings);
    const skills = await engine.hooks.loadSkills(settings);
    const asked = host.calls.map((c) => c.cmd);
    expect(asked).not.toContain('memory_load');
    expect(asked).not.toContain('smart_root');
    expect(recall?.numbers).toContain(1);
    expect(skills).toContain('每周五整理周报');
    await new Promise((r) => setTimeout(r, 20));
    expect(host.calls.map((c) => c.cmd)).toContain('memory_manual_load');
  });
});
