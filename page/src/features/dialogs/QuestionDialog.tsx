// The modal that shows the model's questions and sends the user's answers back.
import { useState } from 'react';
import type { AskAnswer, AskRequest, Dispatch } from '../../engine';
import './dialogs.css';

export interface QuestionDialogProps {
  ask: AskRequest | null;
  dispatch: Dispatch;
}

export function QuestionDialog({ ask, dispatch }: QuestionDialogProps) {
  if (!ask || typeof ask.resolve !== 'function') return null;
  // A new question set starts with a clean form.
  return <QuestionForm key={ask.id} ask={ask} dispatch={dispatch} />;
}

function QuestionForm({ ask, dispatch }: { ask: AskRequest; dispatch: Dispatch }) {
  const questions = Array.isArray(ask.questions) ? ask.questions : [];
  const [picked, setPicked] = useState<(number | null)[]>(() => questions.map(() => null));
  const [custom, setCustom] = useState<string[]>(() => questions.map(() => ''));
  const answered = questions.filter((_, i) => picked[i] !== null || custom[i].trim() !== '').length;

  const toggle = (q: number, option: number) =>
    setPicked((prev) => prev.map((p, i) => (i === q ? (p === option ? null : option) : p)));

  const submit = () => {
    const answers: AskAnswer[] = questions.map((q, i) => {
      const own = custom[i].trim();
      const choice = own ? `（自定义）${own}` : picked[i] !== null ? (q.options[picked[i]!] ?? '') : '（用户跳过）';
      return { question: q.question, choice };
    });
    dispatch({ type: 'ask_user', ask: null });
    try {
      ask.resolve(answers);
    } catch {
      // The asking turn may have ended meanwhile.
    }
  };

  return (
    <div className="qd-overlay" role="presentation">
      <div className="qd-dialog qd-dialog--wide" role="dialog" aria-modal="true" aria-labelledby="qd-ask-title">
        <header className="qd-header">
          <h2 id="qd-ask-title" className="qd-title">
            需要你的决定
          </h2>
          <span className="qd-badge">{`${answered}/${questions.length} 已选`}</span>
        </header>
        <div className="qd-body qd-body--scroll">
          {questions.map((q, i) => (
            <fieldset className="qd-question" key={i}>
              <legend className="qd-question__text">
                {questions.length > 1 && <span className="qd-question__num">{`${i + 1}.`}</span>}
                {q.question}
              </legend>
              <div className="qd-options">
                {q.options.map((option, k) => (
                  <button
                    type="button"
                    key={k}
                    className={`qd-option${picked[i] === k ? ' qd-option--on' : ''}`}
                    aria-pressed={picked[i] === k}
                    onClick={() => toggle(i, k)}
                  >
                    {option}
                  </button>
                ))}
              </div>
              {q.allowCustom && (
                <input
                  className="qd-input"
                  type="text"
                  placeholder="或输入你自己的回答…"
                  value={custom[i]}
                  onChange={(e) => {
                    const value = e.target.value;
                    setCustom((prev) => prev.map((c, k) => (k === i ? value : c)));
                  }}
                />
              )}
            </fieldset>
          ))}
        </div>
        <footer className="qd-actions">
          <span className="qd-actions__gap" />
          <button type="button" className="qd-btn qd-btn--primary" onClick={submit}>
            提交回答，继续任务
          </button>
        </footer>
      </div>
    </div>
  );
}
