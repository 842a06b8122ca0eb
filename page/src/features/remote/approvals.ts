// The two ways a permission request reaches a phone: the Host's LAN relay, which paired phones
// read, and the vendor relay session, which carries it with the task's trace. Answers come back
// as the Host event "remote-approval" and as "decision" messages of the session.
import type { ApprovalChannel, PhoneApprovals, PhoneDecision } from '../../engine';
import type { Invoke } from '../../host/shell';
import type { PhoneEvent } from './relayClient';

export function lanChannel(invoke: Invoke, log: (line: string) => void): ApprovalChannel {
  return {
    show(view) {
      invoke('remote_approval_post', { id: view.id, request: view }).catch((e: unknown) =>
        log(`remote: approval not shown on the LAN relay: ${String(e)}`),
      );
    },
    close(id, decision, by) {
      invoke('remote_approval_close', { id, decision, by }).catch(() => {});
    },
  };
}

export function sessionChannel(sendToPhone: (event: PhoneEvent) => void): ApprovalChannel {
  return {
    show: (view) => sendToPhone({ type: 'approval', ...view }),
    close: (id, decision, by) => sendToPhone({ type: 'approval_closed', id, decision, by }),
  };
}

/** A phone's answer as it arrives: anything but a request id and allow or deny is ignored. */
function readDecision(payload: unknown): { id: string; decision: PhoneDecision } | null {
  try {
    const value: unknown = typeof payload === 'string' ? JSON.parse(payload) : payload;
    if (!value || typeof value !== 'object') return null;
    const { id, decision } = value as { id?: unknown; decision?: unknown };
    if (typeof id !== 'string' || (decision !== 'allow' && decision !== 'deny')) return null;
    return { id, decision };
  } catch {
    return null;
  }
}

export function answerFromPhone(approvals: PhoneApprovals, payload: unknown): boolean {
  const d = readDecision(payload);
  return !!d && approvals.answerFromPhone(d.id, d.decision);
}
