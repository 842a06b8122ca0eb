// Answering the last question again: the reply becomes a fresh one (the old answer kept among its
// versions) and the same question goes to the model with the history that came before it.
import type { Dispatch } from '../state/actions';
import type { AppState } from '../state/types';
import { selectHistory } from './history';
import type { SendOptions } from './send';

/** Runs the new answer's turn; resolves when it has ended. Nothing happens when the last reply cannot be redone. */
export async function regenerateReply(
  engine: { send(text: string, opts: SendOptions): Promise<void> },
  opts: { dispatch: Dispatch; getState: () => AppState; conversationId: string },
): Promise<void> {
  const { dispatch, getState, conversationId } = opts;
  const conv = getState().conversations.find((c) => c.id === conversationId);
  const messages = conv?.messages ?? [];
  const reply = messages.at(-1);
  const asked = messages.at(-2);
  if (!conv || !reply || !asked || asked.role !== 'user') return;
  dispatch({ type: 'regenerate_reply', messageId: reply.id, cid: conv.id });
  const now = getState()
    .conversations.find((c) => c.id === conv.id)
    ?.messages.at(-1);
  if (now?.id !== reply.id || !now.streaming) return;
  await engine.send(asked.text, {
    dispatch,
    currentSettings: () => getState().settings,
    history: selectHistory(messages.slice(0, -2)),
    conversationId: conv.id,
  });
}
