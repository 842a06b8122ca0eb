// The roundtable: four fixed personas speak in turn, the main agent condenses one decision;
// the self-organised group also writes the minutes into the workspace.
import { fs, smartRoot } from '../host/hostBridge';
import { resolveToolPath } from './executor/paths';
import type { Settings } from './state/types';
import { MAIN_AGENT, type AgentGroup, type Member } from './agents/group';
import { messageOf, sideCompletion, type SideCompletion } from './agents/side';

const PERSONAS = [
  { key: 'analyst', name: '分析家', angle: '拆解结构、找关键变量', brief: '你从结构与因果角度分析，拆解问题、指出关键变量与约束。' },
  { key: 'skeptic', name: '怀疑论者', angle: '挑风险、找反例', brief: '你专挑漏洞与风险：指出前面发言里站不住脚的假设，给出反例与最坏情况。' },
  { key: 'builder', name: '实践家', angle: '落地路径、成本与速度', brief: '你只关心怎么落地：给出可执行的下一步、所需资源、时间与成本估计。' },
  { key: 'user-advocate', name: '用户代言人', angle: '体验与长期价值', brief: '你代表最终用户：检验每个方案对使用体验与长期价值的影响。' },
] as const;

export interface RoundtableResult {
  ok: boolean;
  decision: string;
}

export interface GroupResult extends RoundtableResult {
  file?: string;
}

const MODERATOR =
  '你是圆桌讨论的主持人（主 Agent）。与会者风格各异、观点可能冲突。请输出一段「统一决定」：吸收共识、点明分歧的取舍理由、给出最终可执行结论（不超过 300 字）。只输出决定本身。';

export async function runRoundtable(group: AgentGroup, settings: Settings, topic: string, complete: SideCompletion = sideCompletion): Promise<RoundtableResult> {
  const members: Member[] = PERSONAS.map((p) => ({
    id: `rt_${p.key}`,
    name: p.name,
    style: p.angle,
    angle: p.angle,
    status: 'idle',
    task: `圆桌讨论：${topic.slice(0, 200)}`,
  }));
  group.save({ ...group.state(), roundtable: { active: true, topic }, agents: members });
  group.addEvent(MAIN_AGENT, 'dispatch', `发起圆桌讨论：${topic}`);

  const speeches: string[] = [];
  let failed = false;
  let decision = '';
  for (const p of PERSONAS) {
    const id = `rt_${p.key}`;
    group.patchMember(id, { status: 'working', startedAt: Date.now() });
    const earlier = speeches.length ? speeches.join('\n\n') : '（你是第一位发言者）';
    const system = `你是 Quvera 智能体群圆桌讨论中的「${p.name}」。${p.brief}你必须阅读其他与会者的发言并直接回应（同意什么、反驳什么、补充什么），不要重复别人说过的内容。只输出你的发言（不超过 350 字），不要标题、不要客套。`;
    const user = `讨论主题：${topic}\n\n=== 已有发言 ===\n${earlier}\n\n=== 轮到你（${p.name}）发言 ===`;
    let answer: { ok: boolean; text: string };
    try {
      answer = await complete(settings, system, user);
    } catch (e) {
      answer = { ok: false, text: messageOf(e) };
    }
    const text = answer.text ?? '';
    if (answer.ok) {
      speeches.push(`【${p.name}】${text}`);
      group.patchMember(id, { status: 'done', resultTail: text.slice(0, 400), endedAt: Date.now() });
      group.addEvent(p.name, 'say', text.slice(0, 300));
      continue;
    }
    failed = true;
    group.patchMember(id, { status: 'error', resultTail: text.slice(0, 200), endedAt: Date.now() });
    group.addEvent(p.name, 'error', text.slice(0, 200));
    break;
  }

  if (!failed && speeches.length > 0) {
    group.addEvent(MAIN_AGENT, 'dispatch', '汇总各方观点，形成统一决定…');
    let answer: { ok: boolean; text: string };
    try {
      answer = await complete(settings, MODERATOR, `主题：${topic}\n\n=== 全部发言 ===\n${speeches.join('\n\n')}`);
    } catch (e) {
      answer = { ok: false, text: messageOf(e) };
    }
    decision = answer.text ?? '';
    if (answer.ok) group.addEvent(MAIN_AGENT, 'decision', decision.slice(0, 400));
    else failed = true;
  }
  group.update((s) => ({ ...s, roundtable: null }));
  return { ok: !failed && decision !== '', decision };
}

function pad(n: number): string {
  return String(n).padStart(2, '0');
}

export function minutesFileName(now: Date): string {
  const day = `${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}`;
  return `智能体群/${day}_${pad(now.getHours())}${pad(now.getMinutes())}_群讨论纪要.md`;
}

export async function runSelfOrganisedGroup(
  group: AgentGroup,
  settings: Settings,
  topic: string,
  complete: SideCompletion = sideCompletion,
): Promise<GroupResult> {
  const startedAt = Date.now();
  const result = await runRoundtable(group, settings, topic, complete);
  if (!result.ok) return result;
  const now = new Date();
  // The Host would place a bare relative path in its own folder; the minutes belong in the workspace.
  const root = await smartRoot().catch(() => '');
  let file = minutesFileName(now);
  try {
    file = resolveToolPath(file, settings.workspacePath ?? '', root);
  } catch {
    // Neither a workspace nor a working root: the Host decides where the relative path goes.
  }
  const speeches = group.state().events.filter((e) => e.kind === 'say' && e.at >= startedAt);
  const lines = [
    `# 群讨论纪要：${topic}`,
    '',
    `- 时间：${now.toLocaleString('zh-CN', { hour12: false })}`,
    `- 参会：${PERSONAS.map((p) => p.name).join('、')}（主 Agent 主持，自主创群）`,
    '',
    '## 发言记录',
    '',
    ...speeches.map((e) => `**${e.agent}**：${e.text}`),
    '',
    '## 统一决定',
    '',
    result.decision,
    '',
  ];
  try {
    await fs.write(file, lines.join('\n'));
    return { ...result, file };
  } catch (e) {
    return { ...result, decision: `${result.decision}（纪要写盘失败：${messageOf(e)}）` };
  }
}
