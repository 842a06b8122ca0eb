// Opening a conversation at one message (a search hit): the chat view scrolls there and marks it.
// The target waits here until the view has the message built, since a long conversation builds
// its earlier messages in chunks after it opens.
import { emit } from '../../ui/windowEvents';

let pending: { cid: string; messageId: string; needle: string } | null = null;

export function revealMessage(cid: string, messageId: string, needle = ''): void {
  pending = { cid, messageId, needle };
  emit('quv-reveal-message');
}

/** The message waiting to be shown in conversation `cid`, taken once it is. */
export function pendingReveal(cid: string | undefined): { messageId: string; needle: string } | null {
  return pending && pending.cid === cid ? pending : null;
}

export function revealDone(): void {
  pending = null;
}
