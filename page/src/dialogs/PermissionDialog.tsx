// The modal that asks whether a tool may run. Requests from every conversation share it and
// wait in a queue behind the one on screen.
import { useEffect } from 'react';
import { TARGET_WORDS_ZH, type Dispatch, type PermissionRequest, type TargetKind } from '../engine';
import './dialogs.css';

export const PERMISSION_NOTE =
  '允许仅对本工具生效（最小授权）。选择“本次允许”在本次会话内有效； “始终允许”将持久保存，可在 设置 中撤销。';

/** The target stands above the arguments: a long argument must not push it out of sight. */
export const TARGET_LABELS: Readonly<Record<TargetKind, string>> = TARGET_WORDS_ZH;

/** A request whose turn is gone is answered "deny" after this long. */
export const ORPHAN_DENY_MS = 300;

export interface PermissionDialogProps {
  request: PermissionRequest | null;
  queue: PermissionRequest[];
  runningConvs: Record<string, true>;
  dispatch: Dispatch;
}

function answer(req: PermissionRequest, decision: 'allow_once' | 'always_allow' | 'deny'): void {
  try {
    req.resolve(decision);
  } catch {
    // The waiting turn may be gone; the dialog still moves on.
  }
}

export function PermissionDialog({ request, queue, runningConvs, dispatch }: PermissionDialogProps) {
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

  if (!request || !usable) return null;
  const high = request.risk === 'high' || request.risk === 'critical';
  const waiting = queue.length;
  const decide = (decision: 'allow_once' | 'always_allow' | 'deny') => {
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
            <code className="qd-tool__name">{request.tool}</code>
            <span className={`qd-chip qd-chip--${high ? 'high' : request.risk === 'medium' ? 'medium' : 'low'}`}>{request.risk}</span>
          </div>
          {request.target && (
            <p className="qd-target">
              <span className="qd-target__label">{TARGET_LABELS[request.target.kind] ?? '目标'}</span>
              <code className="qd-target__value">{request.target.value}</code>
            </p>
          )}
          <pre className="qd-detail">{request.detail}</pre>
          <p className="qd-note">{PERMISSION_NOTE}</p>
        </div>
        <footer className="qd-actions">
          <button type="button" className="qd-btn" onClick={() => decide('deny')}>
            拒绝
          </button>
          {waiting > 0 && (
            <button type="button" className="qd-btn qd-btn--quiet-danger" onClick={denyAll}>
              {`全部拒绝（${waiting + 1}）`}
            </button>
          )}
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
