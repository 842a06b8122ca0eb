// A simple answer (no tool called, nothing written) reads as an answer: its task card and trace
// box stay out of the way, one click away in the message's actions and in the inspector.
import type { Message, TaskPlan } from '../../engine';

export function isQuietAnswer(m: Message | undefined): boolean {
  if (!m || m.role !== 'assistant' || m.streaming) return false;
  return !(m.trace ?? []).some((t) => t.kind === 'tool') && !(m.artifacts?.length ?? 0);
}

/** The plan card is shown unless the plan is a single task whose answer was a quiet one. */
export function showsPlanCard(plan: TaskPlan | undefined, lastReply: Message | undefined): boolean {
  if (!plan) return false;
  return plan.tasks.length > 1 || !isQuietAnswer(lastReply);
}
