import { describe, expect, it } from 'vitest';
import { createEngine } from '../createEngine';
import { defaultSettings } from '../state/settings';
import { createStore } from '../state/store';
import type { ExecutionMode, PermissionDecision } from '../state/types';
import type { GateRequest } from './gate';
import { MAX_PHONE_ARGS, cutText, phoneView, type Answerer, type PhoneApprovalView, type PhoneDecision } from './phoneApprovals';
import { makePermissionCallback } from './prompts';

const WRITE: GateRequest = {
  tool: 'filesystem.write',
  scopes: ['fs.write'],
  risk: 'medium',
  detail: '{"path":"/home/u/notes.txt","content":"hi"}',
  target: { kind: 'path', value: '/home/u/notes.txt' },
};

// A real engine and store; the phone is a channel that records what it was sent.
function setup(opts: { fromPhone?: boolean; onPhone?: boolean; mode?: ExecutionMode } = {}) {
  const toasts: string[] = [];
  const engine = createEngine({ events: { emit: (name, detail) => name === 'quv-toast' && toasts.push(String(detail)) } });
  const store = createStore();
  const settings = { ...defaultSettings(), executionMode: opts.mode ?? 'request', approvalsOnPhone: !!opts.onPhone };
  const shown: PhoneApprovalView[] = [];
  const closed: [string, PhoneDecision, Answerer][] = [];
  engine.phoneApprovals.addChannel({ show: (v) => shown.push(v), close: (...c) => closed.push(c) });
  const ask = (cid: string) =>
    makePermissionCallback({
      dispatch: store.dispatch,
      settings: () => settings,
      conversationId: cid,
      prompts: engine.prompts,
      phone: engine.phoneApprovals,
      fromPhone: opts.fromPhone ?? true,
    })(WRITE) as Promise<PermissionDecision>;
  return { engine, store, shown, closed, toasts, ask, approvals: engine.phoneApprovals };
}

describe('permission requests answered from the phone', () => {
  it('the phone answers the very request the dialog shows, once, and the dialog closes saying so', async () => {
    const { store, shown, closed, toasts, ask, approvals } = setup();
    const decision = ask('c1');
    const onScreen = store.getState().pendingPermission!;
    expect(shown).toEqual([
      {
        id: onScreen.id,
        tool: 'filesystem.write',
        toolName: '写入文件',
        risk: 'medium',
        riskLabel: '中风险',
        target: { kind: 'path', label: '路径', value: '/home/u/notes.txt' },
        args: WRITE.detail,
      },
    ]);
    expect(onScreen.id).toMatch(/^perm_[0-9a-f]{32}$/);

    expect(approvals.answerFromPhone(onScreen.id, 'allow')).toBe(true);
    await expect(decision).resolves.toBe('allow_once');
    expect(store.getState().pendingPermission).toBeNull();
    expect(toasts).toEqual(['已在手机上允许']);
    expect(closed).toEqual([[onScreen.id, 'allow', 'phone']]);

    // Late answers from either side change nothing.
    expect(approvals.answerFromPhone(onScreen.id, 'deny')).toBe(false);
    onScreen.resolve('deny');
    expect(closed).toHaveLength(1);
    expect(toasts).toHaveLength(1);
  });

  it('a desktop answer or a stop closes the phone card as answered on the desktop', async () => {
    const { engine, store, closed, ask, approvals } = setup();
    const first = ask('c1');
    const id = store.getState().pendingPermission!.id;
    store.getState().pendingPermission!.resolve('always_allow');
    await expect(first).resolves.toBe('always_allow');
    expect(approvals.answerFromPhone(id, 'deny')).toBe(false);

    const second = ask('c2');
    // Without a dialog on screen the answered request is still drawn: the new one waits in the queue.
    const { pendingPermission, permissionQueue } = store.getState();
    const stoppedId = [pendingPermission, ...permissionQueue].find((r) => r?.cid === 'c2')!.id;
    engine.stop('c2');
    await expect(second).resolves.toBe('deny');
    expect(closed).toEqual([
      [id, 'allow', 'desktop'],
      [stoppedId, 'deny', 'desktop'],
    ]);
    expect(approvals.pendingCount()).toBe(0);
  });

  it('a phone refusal of a queued request takes it out of the queue and leaves the one on screen', async () => {
    const { store, ask, approvals, toasts } = setup();
    void ask('c1');
    const queued = ask('c2');
    const [onScreen, waiting] = [store.getState().pendingPermission!, store.getState().permissionQueue[0]];
    expect(approvals.answerFromPhone(waiting.id, 'deny')).toBe(true);
    await expect(queued).resolves.toBe('deny');
    expect(store.getState().pendingPermission?.id).toBe(onScreen.id);
    expect(store.getState().permissionQueue).toEqual([]);
    expect(toasts).toEqual(['已在手机上拒绝']);
  });

  it.each([
    { what: 'a desktop turn', fromPhone: false, onPhone: false, mode: 'request', reaches: false },
    { what: 'a desktop turn with every turn on the phone', fromPhone: false, onPhone: true, mode: 'request', reaches: true },
    { what: 'a phone task', fromPhone: true, onPhone: false, mode: 'request', reaches: true },
    { what: 'a call the mode lets through', fromPhone: true, onPhone: true, mode: 'full_access', reaches: false },
  ] as const)('$what reaches the phone: $reaches', ({ fromPhone, onPhone, mode, reaches }) => {
    const { shown, ask } = setup({ fromPhone, onPhone, mode });
    void ask('c1');
    expect(shown.length).toBe(reaches ? 1 : 0);
  });

  it('unknown ids and other answers are ignored, and two requests never share an id', () => {
    const { store, ask, approvals } = setup();
    void ask('c1');
    void ask('c2');
    const ids = [store.getState().pendingPermission!.id, store.getState().permissionQueue[0].id];
    expect(new Set(ids).size).toBe(2);
    expect(approvals.answerFromPhone('perm_0', 'allow')).toBe(false);
    expect(approvals.answerFromPhone(ids[0], 'always_allow' as PhoneDecision)).toBe(false);
    expect(approvals.pendingCount()).toBe(2);
  });
});

describe('what the phone is sent of a long request', () => {
  const wellFormed = (s: string) => !/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/.test(s);

  it('is cut on code-point boundaries, wherever the limit falls', () => {
    for (const pad of [0, 1]) {
      const text = 'a'.repeat(pad) + '😀'.repeat(MAX_PHONE_ARGS);
      const view = phoneView({
        id: 'p1',
        tool: 'filesystem.write',
        risk: 'medium',
        detail: text,
        target: { kind: 'path', value: text },
      } as never);
      expect(wellFormed(view.args), `pad ${pad}`).toBe(true);
      expect(wellFormed(view.target!.value), `pad ${pad}`).toBe(true);
      expect(view.target!.value.length).toBeLessThanOrEqual(MAX_PHONE_ARGS);
      expect(view.target!.value.length).toBeGreaterThanOrEqual(MAX_PHONE_ARGS - 1);
      expect(view.args.endsWith('…')).toBe(true);
    }
  });

  it('keeps text within the limit whole', () => {
    const cases: [string, number, string][] = [
      ['ab😀', 3, 'ab'],
      ['ab😀', 4, 'ab😀'],
      ['a😀b', 3, 'a😀'],
      ['短', 5, '短'],
    ];
    for (const [text, max, want] of cases) expect(cutText(text, max)).toBe(want);
  });
});
