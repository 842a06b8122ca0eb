// The modal that asks whether a tool may run. Requests from every conversation share it and
// wait in a queue behind the one on screen.
import { useEffect } from 'react';
import { riskWordZh, TARGET_WORDS_ZH, toolNameZh, type Dispatch, type PermissionRequest, type TargetKind } from '../../engine';
import './dialogs.css';

export const PERMISSION_NOTE =
  '允许仅对本工具生效（最小授权）。选择“本次允许”在本次会话内有效； “始终允许”将持久保存，可在 设置 中撤销。';

/** The target stands above the arguments: a long argument must not push it out of sight. */
const TARGET_LABELS: Readonly<Record<TargetKind, string>> = TARGET_WORDS_ZH;

/**
 * How long an answer holds, said per tool: both "本次允许" and "拒绝" are kept until the program
 * quits, which a person cannot guess from the buttons alone.
 */
export function answerScope(toolName: string): string {
  return `“本次允许”后，直到程序退出前「${toolName}」在当前工作区不再询问；“拒绝”后同样不再询问，直接拒绝。`;
}

/** A request whose turn is gone is answered "deny" after this long. */
const ORPHAN_DENY_MS = 300;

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
  const toolName = toolNameZh(request.tool);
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
            <span className="qd-tool__name">{toolName}</span>
            {toolName !== request.tool && <code className="qd-tool__code">{request.tool}</code>}
            <span className={`qd-chip qd-chip--${high ? 'high' : request.risk === 'medium' ? 'medium' : 'low'}`}>{riskWordZh(request.risk)}</span>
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
