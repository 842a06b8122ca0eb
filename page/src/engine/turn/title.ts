// A title written by the model after a conversation's first exchange: one short call. Until it
// comes, and whenever it cannot (no model, a failure), the first line of the question stands.
import { completeText } from '../providers/build';
import type { Dispatch } from '../state/actions';
import type { AppState } from '../state/types';

/** The first words of the instruction; a stand-in model server recognises the call by them. */
const TITLE_INSTRUCTION = '为下面这段对话起一个简短的标题';
const TITLE_CHARS = 24;
const QUOTED_CHARS = 600;
const OUTPUT_TOKENS = 40;

/** The model's answer as a title: its first line, without quotes, a "标题：" lead or end marks. */
export function cleanTitle(text: string): string {
  const line =
    text
      .replace(/<think>[\s\S]*?<\/think>/g, '')
      .split('\n')
      .map((l) => l.trim())
      .find(Boolean) ?? '';
  return line
    .replace(/^(?:标题|title)\s*[:：]\s*/i, '')
    .replace(/^[#*\s"'“”‘’「」《》]+|[*\s"'“”‘’「」《》。.!！]+$/g, '')
    .slice(0, TITLE_CHARS)
    .trim();
}

/**
 * Writes the title of a conversation that has just had its first exchange and whose title the user
 * has not chosen. Resolves when done; never rejects.
 */
export async function titleFirstExchange(opts: { dispatch: Dispatch; getState: () => AppState; conversationId: string }): Promise<void> {
  const { dispatch, getState, conversationId } = opts;
  const state = getState();
  const conv = state.conversations.find((c) => c.id === conversationId);
  // The first exchange: one question (a welcome greeting may come before it) and its finished answer.
  const messages = conv?.messages ?? [];
  const [asked, reply] = messages.slice(-2);
  const questions = messages.filter((m) => m.role === 'user').length;
  if (
    !conv ||
    conv.titleSource ||
    questions !== 1 ||
    asked?.role !== 'user' ||
    reply.role !== 'assistant' ||
    reply.streaming ||
    !reply.text.trim()
  )
    return;
  const prompt =
    `${TITLE_INSTRUCTION}（不超过 12 个字，只回答标题本身）。\n\n` +
    `用户：${asked.text.slice(0, QUOTED_CHARS)}\n\n回答：${reply.text.slice(0, QUOTED_CHARS)}`;
  const done = await completeText(state.settings, prompt, undefined, OUTPUT_TOKENS).catch(() => null);
  if (done?.usage) {
    const u = done.usage;
    dispatch({
      type: 'usage_add',
      usage: u,
      model: state.settings.provider.modelId || state.settings.modelId,
      tokens: u.inputTokens + u.outputTokens,
    });
  }
  const title = done?.ok ? cleanTitle(done.text) : '';
  if (title) dispatch({ type: 'rename_conversation', id: conversationId, title, source: 'model' });
}
