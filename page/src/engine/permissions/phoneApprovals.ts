// Permission requests that a phone may answer as well as the desktop dialog. Both sides answer
// the same request through its one `resolve`; whichever comes first decides, and the other side
// is told who answered so its prompt can close.
import type { Dispatch } from '../state/actions';
import type { PermissionDecision, PermissionRequest } from '../state/types';
import { riskWordZh, TARGET_WORDS_ZH, toolNameZh } from '../tools/names';

export type PhoneDecision = 'allow' | 'deny';
export type Answerer = 'phone' | 'desktop';

/** What the phone shows: only what a person needs to decide, as text. */
export interface PhoneApprovalView {
  id: string;
  tool: string;
  toolName: string;
  risk: string;
  riskLabel: string;
  target?: { kind: string; label: string; value: string };
  args: string;
}

/** A way to the phone (the LAN relay, the vendor relay). Failures are the channel's own. */
export interface ApprovalChannel {
  show(view: PhoneApprovalView): void;
  close(id: string, decision: PhoneDecision, by: Answerer): void;
}

/** The arguments shown on the phone: enough to judge the call, bounded for the relay. */
export const MAX_PHONE_ARGS = 2000;

const PHONE_ANSWERED_TEXT: Record<PhoneDecision, string> = {
  allow: '已在手机上允许',
  deny: '已在手机上拒绝',
};

interface Open {
  request: PermissionRequest;
  deliver: (decision: PermissionDecision) => void;
  dispatch: Dispatch;
}

/**
 * At most `max` UTF-16 units of `text`, never half a surrogate pair: a lone half cannot be
 * written as UTF-8, so the request holding it would never reach the phone.
 */
export function cutText(text: string, max: number): string {
  if (text.length <= max) return text;
  const last = text.charCodeAt(max - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? max - 1 : max);
}

export function phoneView(request: PermissionRequest): PhoneApprovalView {
  const view: PhoneApprovalView = {
    id: request.id,
    tool: request.tool,
    toolName: toolNameZh(request.tool),
    risk: String(request.risk),
    riskLabel: riskWordZh(String(request.risk)),
    args: request.detail.length > MAX_PHONE_ARGS ? `${cutText(request.detail, MAX_PHONE_ARGS)}…` : request.detail,
  };
  if (request.target) {
    view.target = {
      kind: request.target.kind,
      label: TARGET_WORDS_ZH[request.target.kind] ?? '目标',
      value: cutText(request.target.value, MAX_PHONE_ARGS),
    };
  }
  return view;
}

export class PhoneApprovals {
  private readonly open = new Map<string, Open>();
  private readonly channels = new Set<ApprovalChannel>();

  constructor(private readonly notify: (text: string) => void = () => {}) {}

  /** Adds a way to the phone; requests already waiting are shown there too. Returns the removal. */
  addChannel(channel: ApprovalChannel): () => void {
    this.channels.add(channel);
    for (const entry of this.open.values()) this.each((c) => c === channel && c.show(phoneView(entry.request)));
    return () => this.channels.delete(channel);
  }

  pendingCount(): number {
    return this.open.size;
  }

  /**
   * Shows `request` on the phone. Its `resolve` is wrapped so that a desktop answer (or a stop)
   * takes it off the phone, naming the desktop as the one who answered.
   */
  publish(request: PermissionRequest, dispatch: Dispatch): void {
    const deliver = request.resolve;
    this.open.set(request.id, { request, deliver, dispatch });
    request.resolve = (decision) => {
      if (this.open.delete(request.id)) this.each((c) => c.close(request.id, decision === 'deny' ? 'deny' : 'allow', 'desktop'));
      deliver(decision);
    };
    const view = phoneView(request);
    this.each((c) => c.show(view));
  }

  /**
   * A phone's answer. Only a request still waiting is answered; an unknown, repeated or late
   * decision changes nothing and answers false. "始终允许" stays a desktop choice: the phone
   * allows once.
   */
  answerFromPhone(id: string, decision: PhoneDecision): boolean {
    const entry = this.open.get(id);
    if (!entry || (decision !== 'allow' && decision !== 'deny')) return false;
    this.open.delete(id);
    entry.dispatch({ type: 'permission_settle', id });
    this.each((c) => c.close(id, decision, 'phone'));
    this.notify(PHONE_ANSWERED_TEXT[decision]);
    entry.deliver(decision === 'allow' ? 'allow_once' : 'deny');
    return true;
  }

  private each(fn: (channel: ApprovalChannel) => void): void {
    for (const channel of this.channels) {
      try {
        fn(channel);
      } catch {
        // A channel that fails leaves the desktop dialog, which always answers.
      }
    }
  }
}

/** 128 random bits: a phone can answer only a request it was shown. */
export function newPermissionId(): string {
  const bytes = new Uint8Array(16);
  globalThis.crypto.getRandomValues(bytes);
  return `perm_${Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')}`;
}
