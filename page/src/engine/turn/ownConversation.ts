// A task that did not come from the open chat (a phone, a schedule) runs in a conversation of its
// own: listed at the top, never opened over what the user is looking at, its title fixed.
import type { Dispatch } from '../state/actions';
import { makeId } from '../state/ids';

/** "手机任务 · 09:05": what the task is, and when it came, in local time. */
function ownConversationTitle(label: string, at: number): string {
  const d = new Date(at);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${label} · ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** Adds the conversation and returns its id; send the task's message to it with that `cid`. */
export function openOwnConversation(dispatch: Dispatch, label: string, now: number = Date.now()): string {
  const id = makeId('c_', now);
  dispatch({ type: 'add_conversation', id, title: ownConversationTitle(label, now) });
  return id;
}
