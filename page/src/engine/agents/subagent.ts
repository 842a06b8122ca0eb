// A sub-agent: one side completion with a role of its own that sees the shared board.
import type { Settings } from '../state/types';
import type { AgentGroup } from './group';
import { messageOf, sideCompletion, type SideCompletion } from './side';

const KEPT_EARLIER_MEMBERS = 11;

export interface SubAgentResult {
  ok: boolean;
  output: string;
}

function boardLines(group: AgentGroup): string {
  return group.state()
    .board.map((b) => `- [${b.state}] ${b.title}${b.by ? `（${b.by}）` : ''}`)
    .join('\n');
}

export async function runSubAgent(
  group: AgentGroup,
  settings: Settings,
  style: string,
  task: string,
  signal?: AbortSignal,
  complete: SideCompletion = sideCompletion,
): Promise<SubAgentResult> {
  const n = group.nextMemberNumber();
  const name = `子智能体 #${n} · ${style}`;
  const id = `sub_${Date.now().toString(36)}_${n}`;
  const boardId = `bd_${id}`;
  group.update((s) => ({
    ...s,
    agents: [
      ...s.agents.slice(-KEPT_EARLIER_MEMBERS),
      { id, name, style, angle: style, status: 'working', task: task.slice(0, 300), startedAt: Date.now() },
    ],
    board: [...s.board, { id: boardId, title: task.slice(0, 80), state: 'doing', by: name }],
  }));
  group.addEvent(name, 'dispatch', `领取子任务：${task.slice(0, 160)}`);

  const system = `你是 Quvera 智能体群中的一个子智能体，风格/角度：${style}。你与主智能体及其他子智能体共用同一任务板，你的结论会直接用于主智能体的汇总决策。只输出结论本身（要点式，简明、可执行，不超过 600 字），不要客套，不要复述任务。`;
  const user = `当前任务板（全体共享）：\n${boardLines(group)}\n\n你的子任务：${task}`;
  try {
    const answer = await complete(settings, system, user, signal);
    const text = answer.text ?? '';
    group.patchMember(id, { status: answer.ok ? 'done' : 'error', resultTail: text.slice(0, 400), endedAt: Date.now() });
    group.patchBoard(boardId, { state: answer.ok ? 'done' : 'todo' });
    group.addEvent(name, answer.ok ? 'done' : 'error', `${answer.ok ? '结论：' : '失败：'}${text.slice(0, 300)}`);
    return { ok: answer.ok, output: text };
  } catch (e) {
    const message = messageOf(e);
    group.patchMember(id, { status: 'error', resultTail: message, endedAt: Date.now() });
    group.patchBoard(boardId, { state: 'todo' });
    group.addEvent(name, 'error', `异常：${message}`);
    return { ok: false, output: message || '子智能体执行异常' };
  }
}
