// The modal that asks whether a tool may run. Requests from every conversation share it and
// wait in a queue behind the one on screen.
import { useEffect } from 'react';
import { riskWordZh, TARGET_WORDS_ZH, toolNameZh, type Dispatch, type PermissionRequest, type TargetKind } from '../../engine';
import './dialogs.css';

export const PERMISSION_NOTE = '允许仅对本工具生效（最小授权）。选择“本次允许”在本次会话内有效； “始终允许”将持久保存，可在 设置 中撤销。';

type Answer = 'allow_once' | 'always_allow' | 'deny' | 'always_deny';

/** The target stands above the arguments: a long argument must not push it out of sight. */
const TARGET_LABELS: Readonly<Record<TargetKind, string>> = TARGET_WORDS_ZH;

/** How long each answer holds, said per tool: a person cannot guess it from the buttons alone. */
export function answerScope(toolName: string): string {
  return `“拒绝”只拒绝这一次，下次调用「${toolName}」仍会询问；“本次允许”在程序退出前有效；“始终允许”“始终拒绝”会被记住，可在 工具 面板或 设置 → 电脑控制 中撤销。按 Esc 拒绝并停止本次任务。`;
}

/** A request whose turn is gone is answered "deny" after this long. */
const ORPHAN_DENY_MS = 300;

export interface PermissionDialogProps {
  request: PermissionRequest | null;
  queue: PermissionRequest[];
  runningConvs: Record<string, true>;
  dispatch: Dispatch;
  /** Stops the turn of the conversation (undefined: the active one) after its request was refused. */
  onStop: (conversationId: string | undefined) => void;
}

function answer(req: PermissionRequest, decision: Answer): void {
  try {
    req.resolve(decision);
  } catch {
    // The waiting turn may be gone; the dialog still moves on.
  }
}

export function PermissionDialog({ request, queue, runningConvs, dispatch, onStop }: PermissionDialogProps) {
  const usable = !!request && typeof request.resolve === 'function';
  const orphan = usable && !!request.cid && !runningConvs[request.cid];

  useEffect(() => {
    if (request && !usable) dispatch({ type: 'permission_request', req: null });
  }, [request, usable, dispatch]);

  useEffect(() => {
    if (!request || !orphan) return;
    const timer = setTimeout(() => {
      answer(request, 'deny');
      dispatch({ type: 'permission_advance' });
    }, ORPHAN_DENY_MS);
    return () => clearTimeout(timer);
  }, [request, orphan, dispatch]);

  // Esc is the way out that every dialog has: it refuses this call and stops the turn that asked.
  useEffect(() => {
    if (!request || !usable) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.isComposing) return;
      e.preventDefault();
      e.stopPropagation();
      answer(request, 'deny');
      onStop(request.cid);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [request, usable, onStop]);

  if (!request || !usable) return null;
  const high = request.risk === 'high' || request.risk === 'critical';
  const waiting = queue.length;
  const toolName = toolNameZh(request.tool);
  const decide = (decision: Answer) => {
    answer(request, decision);
    dispatch({ type: 'permission_advance' });
  };
  const denyAll = () => {
    answer(request, 'deny');
    for (const queued of queue) answer(queued, 'deny');
    dispatch({ type: 'permission_request', req: null });
  };

  return (
    <div className="qd-overlay qd-overlay--top" role="presentation">
      <div className={`qd-dialog${high ? ' qd-dialog--danger' : ''}`} role="dialog" aria-modal="true" aria-labelledby="qd-perm-title">
        <header className="qd-header">
          <h2 id="qd-perm-title" className="qd-title">
            {high ? '高风险操作请求' : '工具授权请求'}
          </h2>
          {waiting > 0 && <span className="qd-badge">{`${waiting} 条排队中`}</span>}
        </header>
        <div className="qd-body">
          <div className="qd-tool">
            <span className="qd-tool__name">{toolName}</span>
            {toolName !== request.tool && <code className="qd-tool__code">{request.tool}</code>}
            <span className={`qd-chip qd-chip--${high ? 'high' : request.risk === 'medium' ? 'medium' : 'low'}`}>
              {riskWordZh(request.risk)}
            </span>
          </div>
          {request.target && (
            <dl className="qd-target">
              <div className="qd-target__row">
                <dt className="qd-target__label">{TARGET_LABELS[request.target.kind] ?? '目标'}</dt>
                <dd className="qd-target__value">{request.target.value}</dd>
              </div>
              {request.target.folder && (
                <div className="qd-target__row">
                  <dt className="qd-target__label">文件夹</dt>
                  <dd className="qd-target__value">{request.target.folder}</dd>
                </div>
              )}
            </dl>
          )}
          <p className="qd-detail__label">完整参数</p>
          <pre className="qd-detail">{request.detail}</pre>
          <p className="qd-note">{PERMISSION_NOTE}</p>
          <p className="qd-note qd-note--scope">{answerScope(toolName)}</p>
        </div>
        <footer className="qd-actions">
          {/* The least risky answer has the focus, so a stray Enter refuses rather than allows. */}
          <button type="button" className="qd-btn" autoFocus onClick={() => decide('deny')}>
            拒绝
          </button>
          <button type="button" className="qd-btn qd-btn--quiet-danger" onClick={() => decide('always_deny')}>
            始终拒绝
          </button>
          {waiting > 0 && (
            <button type="button" className="qd-btn qd-btn--quiet-danger" onClick={denyAll}>
              {`全部拒绝（${waiting + 1}）`}
            </button>
          )}
          <button
            type="button"
            className="qd-btn"
            onClick={() => {
              answer(request, 'deny');
              onStop(request.cid);
            }}
          >
            停止任务
          </button>
          <span className="qd-actions__gap" />
          <button type="button" className="qd-btn" onClick={() => decide('allow_once')}>
            本次允许
          </button>
          <button type="button" className="qd-btn qd-btn--primary" onClick={() => decide('always_allow')}>
            始终允许
          </button>
        </footer>
      </div>
    </div>
  );
}
