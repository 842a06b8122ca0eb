// "把这个设为每天 9:00 执行": the conversation's previous goal becomes a schedule, answered here
// without a model call. The user asked in their own words, so it is enabled at once.
import { ruleText, scheduleRequest, type Dispatch, type Engine, type Message, type Settings } from '../../../engine';

/** The goal "这个" points at: the latest user message before this one. */
function previousGoal(messages: readonly Message[]): string | null {
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i];
    if (m.role === 'user' && m.text.trim()) return m.text.trim();
  }
  return null;
}

/** True when the text asked for a schedule and got one (nothing more is sent). */
export function answerScheduleAsk(
  typed: string,
  messages: readonly Message[],
  engine: Engine,
  dispatch: Dispatch,
  settings: Settings,
  now: number,
): boolean {
  const rule = scheduleRequest(typed, now);
  const goal = rule && previousGoal(messages);
  if (!rule || !goal) return false;
  const made = engine.schedules.add({
    goal,
    rule,
    executionMode: settings.executionMode,
    modelId: settings.modelId,
    ...(settings.workspacePath ? { workspacePath: settings.workspacePath } : {}),
  });
  const reply = made
    ? `已设为定时任务：${ruleText(rule)}执行「${goal.slice(0, 60)}」。可在「任务 → 定时任务」中查看、停用或删除。`
    : '定时任务已达上限，未能创建。请先在「任务 → 定时任务」中删除不再需要的。';
  dispatch({ type: 'send_message', text: typed });
  dispatch({ type: 'append_assistant_delta', delta: reply });
  dispatch({ type: 'finish_streaming', ok: !!made });
  return true;
}
