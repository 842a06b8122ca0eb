// Resuming a reply the program was closed or killed in the middle of: the same instruction goes
// to the model with the text already shown as the reply's beginning, and what comes joins it.
import type { Dispatch } from '../state/actions';
import type { AppState, Conversation } from '../state/types';
import { selectHistory } from './history';
import type { Spent } from '../spending';
import type { SendOptions } from './send';

interface Resumable {
  messageId: string;
  instruction: string;
  shown: string;
  before: number;
  /** What the task had spent when it stopped at a limit, and the tool calls it had run. */
  spent?: Spent;
  toolCalls?: number;
}

/**
 * The reply that can be resumed: the conversation's last message, after the user's, cut off by
 * the end of the program or stopped at a spending limit.
 */
function resumableReply(conv: Conversation | undefined): Resumable | null {
  const messages = conv?.messages ?? [];
  const last = messages.length - 1;
  const reply = messages[last];
  const asked = messages[last - 1];
  if (!reply || reply.role !== 'assistant' || !(reply.interrupted || reply.spendStop) || !asked || asked.role !== 'user') return null;
  const stop = reply.spendStop;
  if (!stop) return { messageId: reply.id, instruction: asked.text, shown: reply.text, before: last - 1 };
  return {
    messageId: reply.id,
    instruction: asked.text,
    shown: reply.text.slice(0, stop.shownLength),
    before: last - 1,
    spent: { tokens: stop.tokens, feeCents: stop.feeCents, estimated: stop.estimated },
    toolCalls: stop.toolCalls ?? 0,
  };
}

/** Runs the resumed turn; resolves when it has ended. Nothing happens when there is nothing to resume. */
export async function resumeReply(
  engine: { send(text: string, opts: SendOptions): Promise<void> },
  opts: { dispatch: Dispatch; getState: () => AppState; conversationId: string },
): Promise<void> {
  const { dispatch, getState, conversationId } = opts;
  const conv = getState().conversations.find((c) => c.id === conversationId);
  const target = resumableReply(conv);
  if (!conv || !target) return;
  dispatch({ type: 'resume_reply', messageId: target.messageId, cid: conv.id });
  // Refused while the conversation runs another turn: then there is nothing to continue here.
  const now = getState().conversations.find((c) => c.id === conv.id)?.messages.at(-1);
  if (now?.id !== target.messageId || !now.streaming) return;
  await engine.send(target.instruction, {
    dispatch,
    currentSettings: () => getState().settings,
    history: selectHistory(conv.messages.slice(0, target.before)),
    conversationId: conv.id,
    resumeFrom: target.shown,
    ...(target.spent ? { spentBefore: target.spent, toolCallsBefore: target.toolCalls ?? 0 } : {}),
  });
}
