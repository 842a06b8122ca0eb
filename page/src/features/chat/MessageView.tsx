// One message: the user's bubble, or the assistant's trace, reasoning, answer and files.
import { memo, useState } from 'react';
import type { Dispatch, Message, Settings } from '../../engine';
import { emit, openSettings, toast } from '../../ui/windowEvents';
import { failureLine, settingsStep } from './failedReply';
import { Icon, Logo } from '../../ui/icons';
import { ArtifactCard } from './ArtifactCard';
import { Markdown } from './markdown/Markdown';
import { SpendStopNote } from './spending/SpendStopNote';
import { Reasoning, TracePanel } from './TracePanel';
import { isQuietAnswer } from './quiet';

const TICK_MS = 1500;

function CopyButton({ text }: { text: string }) {
  const [done, setDone] = useState(false);
  return (
    <button
      className="icon-btn"
      title="复制"
      onClick={() => {
        void navigator.clipboard
          ?.writeText(text)
          .then(() => {
            setDone(true);
            setTimeout(() => setDone(false), TICK_MS);
          })
          .catch(() => {});
      }}
    >
      {done ? <Icon.check size={14} /> : <Icon.copy size={14} />}
    </button>
  );
}

export const MessageView = memo(function MessageView({
  message,
  cid,
  dispatch,
  onResume,
  onRaise,
  onRetry,
  onRegenerate,
}: {
  message: Message;
  cid: string;
  dispatch: Dispatch;
  /** Offered on the last reply when it was interrupted by the end of the program. */
  onResume?: (cid: string) => void;
  /** Offered on the last reply when its task stopped at a spending limit: raise it and go on. */
  onRaise?: (cid: string, patch: Partial<Settings>) => void;
  /** Offered on the last reply when its turn failed. */
  onRetry?: () => void;
  /** Offered on the last finished reply: answer the question again, keeping this answer as a version. */
  onRegenerate?: (cid: string) => void;
}) {
  if (message.role === 'user') {
    return (
      <div className="msg msg--user" id={`msg-${message.id}`}>
        <div className="msg__bubble">{message.text}</div>
        <div className="msg__actions">
          <CopyButton text={message.text} />
          <button
            className="icon-btn"
            title="编辑"
            onClick={() => {
              dispatch({ type: 'truncate_from', messageId: message.id, cid });
              emit('quv-edit', message.text);
              toast('已截断该轮，修改后发送即覆盖原对话');
            }}
          >
            <Icon.edit size={14} />
          </button>
        </div>
      </div>
    );
  }
  return (
    <AnswerView
      message={message}
      cid={cid}
      dispatch={dispatch}
      onResume={onResume}
      onRaise={onRaise}
      onRetry={onRetry}
      onRegenerate={onRegenerate}
    />
  );
});

/** "‹ 2 / 3 ›": which of a regenerated reply's answers is shown; the newest is the last. */
function VersionPager(props: { at: number; count: number; onPick: (at: number) => void }) {
  const { at, count, onPick } = props;
  return (
    <span className="msg__versions" aria-label="回答版本">
      <button className="icon-btn" title="上一个版本" disabled={at === 0} onClick={() => onPick(at - 1)}>
        ‹
      </button>
      <span className="msg__versions-at">
        {at + 1} / {count}
      </span>
      <button className="icon-btn" title="下一个版本" disabled={at === count - 1} onClick={() => onPick(at + 1)}>
        ›
      </button>
    </span>
  );
}

function AnswerView({
  message: current,
  cid,
  dispatch,
  onResume,
  onRaise,
  onRetry,
  onRegenerate,
}: {
  message: Message;
  cid: string;
  dispatch: Dispatch;
  onResume?: (cid: string) => void;
  onRaise?: (cid: string, patch: Partial<Settings>) => void;
  onRetry?: () => void;
  onRegenerate?: (cid: string) => void;
}) {
  const versions = current.versions ?? [];
  const count = versions.length + 1;
  // Null follows the newest answer, so a regenerated reply shows itself as it streams.
  const [picked, setPicked] = useState<number | null>(null);
  const at = picked === null || picked >= count ? count - 1 : picked;
  const message: Message =
    at === count - 1 ? current : { ...current, ...versions[at], streaming: false, interrupted: undefined, spendStop: undefined };
  const trace = message.trace ?? [];
  const reasoning = message.reasoning ?? '';
  const quiet = isQuietAnswer(message);
  const [traceAsked, setTraceAsked] = useState(false);
  return (
    <div className="msg msg--assistant" id={`msg-${message.id}`}>
      <div className="msg__mark">
        <Logo size={22} />
      </div>
      <div className="msg__body">
        {trace.length > 0 && (!quiet || traceAsked) && <TracePanel trace={trace} streaming={message.streaming} />}
        {reasoning && <Reasoning reasoning={reasoning} thinking={message.streaming && !message.text} />}
        {message.text && <Markdown text={message.text} />}
        {message.artifacts && message.artifacts.length > 0 && (
          <div className="artifacts">
            {message.artifacts.map((a) => (
              <ArtifactCard key={a.path} artifact={a} streaming={message.streaming} />
            ))}
          </div>
        )}
        {message.interrupted && (
          <div className="msg__interrupted" role="note">
            <span className="msg__interrupted-badge">已中断</span>
            <span className="msg__interrupted-text">程序在回复过程中关闭，以上是已收到的部分。</span>
            {onResume && (
              <button type="button" className="btn btn--sm btn--primary" onClick={() => onResume(cid)}>
                继续
              </button>
            )}
          </div>
        )}
        {message.spendStop && !message.streaming && (
          <SpendStopNote stop={message.spendStop} onContinue={onRaise ? (patch) => onRaise(cid, patch) : undefined} />
        )}
        {onRetry && (
          <div className="msg__failed" role="note">
            <button type="button" className="btn btn--sm btn--primary" onClick={onRetry}>
              重试
            </button>
            {settingsStep(failureLine(message.text)) && (
              <button type="button" className="btn btn--sm" onClick={() => openSettings(dispatch, 'models')}>
                {settingsStep(failureLine(message.text))}
              </button>
            )}
          </div>
        )}
        {!message.streaming && (message.text || count > 1) && (
          <div className={`msg__actions msg__actions--left${count > 1 ? ' msg__actions--versions' : ''}`}>
            {message.text && <CopyButton text={message.text} />}
            {quiet && trace.length > 0 && (
              <button
                className="icon-btn"
                title={traceAsked ? '收起执行过程' : '查看执行过程'}
                aria-pressed={traceAsked}
                onClick={() => setTraceAsked(!traceAsked)}
              >
                <Icon.tasks size={14} />
              </button>
            )}
            {onRegenerate && (
              <button
                className="icon-btn"
                title="重新生成"
                onClick={() => {
                  setPicked(null);
                  onRegenerate(cid);
                }}
              >
                ↻
              </button>
            )}
            {count > 1 && <VersionPager at={at} count={count} onPick={(n) => setPicked(n === count - 1 ? null : n)} />}
          </div>
        )}
      </div>
    </div>
  );
}
