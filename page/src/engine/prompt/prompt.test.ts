import * as nodeFs from 'node:fs';
import { beforeEach, describe, expect, it } from 'vitest';
import { installDiskHost } from '../executor/testing/diskHost';
import { resetBridgeCachesForTests } from '../../host/hostBridge';
import { defaultSettings } from '../state/settings';
import type { Settings } from '../state/types';
import { loadSkills, skillsBlock } from './skills';
import { composeSystemPrompt } from './systemPrompt';

const host = installDiskHost();

beforeEach(() => {
  host.reset();
  resetBridgeCachesForTests();
});

function prompt(patch: Partial<Settings> = {}, skills = '', board = ''): string[] {
  return composeSystemPrompt({ settings: { ...defaultSettings(), ...patch }, skills, board }).split('\n');
}

describe('system prompt', () => {
  it('has the fast-answer line only with effort "fast"', () => {
    const fast = prompt({ reasoningEffort: 'fast' });
    const standard = prompt({ reasoningEffort: 'standard' });
    expect(fast.length).toBe(standard.length + 1);
    expect(fast[5]).toMatch(/^回答模式：极速直答。/);
    expect(standard.some((l) => l.startsWith('回答模式：极速直答'))).toBe(false);
  });

  it('ends with the board, the skills and then the user instructions', () => {
    const lines = prompt({ systemPrompt: '总是用英文回答' }, '已装载技能（执行相关任务时优先遵循）：\n◆ a\nbody', '智能体群任务板：进行中：x（y）。');
    expect(lines.slice(-6)).toEqual([
      '智能体群任务板：进行中：x（y）。（子智能体结论可在智能体群页查看）',
      '已装载技能（执行相关任务时优先遵循）：',
      '◆ a',
      'body',
      '用户自定义指令（最高优先级）：',
      '总是用英文回答',
    ]);
    expect(prompt().at(-1)).toMatch(/^备份与回忆：/);
  });

  it.each([
    [{ persona: { communicationStyle: 'concise', initiative: 'proactive', rigor: 85, creativity: 10 } }, ['回答简洁。', '在授权范围内主动执行。', '严谨度 85/100，创造度 10/100。']],
    [{ persona: { communicationStyle: 'x', initiative: 'conservative', rigor: 0, creativity: 100 } }, ['回答详略均衡。', '执行保守，任何操作先确认。', '严谨度 0/100，创造度 100/100。']],
  ])('persona lines %#', (patch, expected) => {
    const lines = prompt(patch as Partial<Settings>);
    const at = lines.findIndex((l) => l.startsWith('代码文件纪律'));
    expect(lines.slice(at + 1, at + 4)).toEqual(expected);
  });

  it.each([
    ['chat', '', '执行模式：对话模式：不得请求任何本地工具。', '未设置工作区；文件工具需绝对路径。'],
    ['full_access', 'D:\\ws', '执行模式：完全访问模式：授权范围内自主执行，高风险操作仍需确认。', '当前工作区：D:\\ws'],
  ] as const)('mode %s and workspace', (executionMode, workspacePath, mode, ws) => {
    const lines = prompt({ executionMode, workspacePath });
    const at = lines.indexOf(mode);
    expect(at).toBeGreaterThan(0);
    expect(lines[at + 1]).toBe(ws);
    // The shells it may name and where its commands run follow at once.
    expect(lines[at + 2]).toMatch(/^命令：shell\.run 的 "shell" 可写 cmd、powershell、bash、sh/);
    expect(lines[at + 2]).toContain(workspacePath ? '在当前工作区中执行' : '在工作根目录中执行');
  });

  it('names the platform and its package manager', () => {
    host.setPlatform('windows');
    const windows = prompt();
    host.setPlatform('linux');
    const linux = prompt();
    expect(windows[0]).toBe('你是 Quvera，运行在用户 Windows 电脑上的桌面智能体。');
    expect(linux[0]).toBe('你是 Quvera，运行在用户 Linux 电脑上的桌面智能体。');
    const differing = windows.filter((l, i) => l !== linux[i]);
    expect(differing).toHaveLength(2);
    expect(differing[1]).toContain('software.install（winget 静默装）');
    expect(linux.find((l) => l.startsWith('下载与安装'))).toContain('software.install（apt 静默装）');
    expect(linux[8]).toBe('1) 回复面向用户阅读。\\n 是转义序列，只出现在代码/文件内容内部，绝不要把字面 \\n、\\t 打进正文；换行就直接换行。');
  });
});

describe('skills', () => {
  it('loads the first twelve Markdown files in listed order, named by heading or file name', async () => {
    const folder = host.path('skills');
    nodeFs.mkdirSync(`${folder}/sub.md`, { recursive: true });
    nodeFs.writeFileSync(`${folder}/notes.txt`, '# not a skill');
    nodeFs.writeFileSync(`${folder}/blank.md`, '  \n');
    for (let i = 0; i < 20; i++) nodeFs.writeFileSync(`${folder}/s${String(i).padStart(2, '0')}.MD`, i % 2 ? `intro\n#   技能 ${i}  \nbody` : `plain ${i}`);
    const listed = nodeFs.readdirSync(folder).filter((n) => /^s\d\d\.MD$/.test(n));
    const skills = await loadSkills();
    expect(skills.map((s) => s.name)).toEqual(
      listed.slice(0, 12).map((n) => (Number(n.slice(1, 3)) % 2 ? `技能 ${Number(n.slice(1, 3))}` : n.slice(0, 3))),
    );
    expect(skillsBlock(skills.slice(0, 2))).toBe(`已装载技能（执行相关任务时优先遵循）：\n◆ ${skills[0].name}\n${skills[0].body}\n\n◆ ${skills[1].name}\n${skills[1].body}`);
  });

  it('stops once the bodies pass 8000 characters and cuts each body at 2000', async () => {
    const folder = host.path('skills');
    nodeFs.mkdirSync(folder);
    for (let i = 0; i < 8; i++) nodeFs.writeFileSync(`${folder}/k${i}.md`, `# k${i}\n${'x'.repeat(3000)}`);
    const skills = await loadSkills();
    expect(skills).toHaveLength(5);
    expect(skills.every((s) => s.body.length === 2000)).toBe(true);
  });

  it('has none without a skills folder', async () => {
    expect(await loadSkills()).toEqual([]);
    expect(skillsBlock([])).toBe('');
  });
});
