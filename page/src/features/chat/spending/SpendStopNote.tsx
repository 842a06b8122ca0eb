// Under a reply stopped at a spending limit: what the task spent, and raising the limit to go on.
import { useState } from 'react';
import { useStore } from '../../../ui/store';
import { limitsOf, parseLimit, RAISE_AND_CONTINUE, type Settings, type SpendStop } from '../../../engine';
import { suggestedLimit, tokensText, yuanText } from './spendText';

export function SpendStopNote({
  stop,
  onContinue,
}: {
  stop: SpendStop;
  /** Offered on the conversation's last reply while nothing runs there. */
  onContinue?: (patch: Pick<Settings, 'taskFeeLimitYuan'> | Pick<Settings, 'taskTokenLimit'>) => void;
}) {
  const settings = useStore().state.settings;
  const [draft, setDraft] = useState<string | null>(null);
  const [error, setError] = useState('');
  const fee = stop.kind === 'fee';
  const spentText = fee ? `已花费 ${yuanText(stop.feeCents)}（${tokensText(stop.tokens)} tokens）` : `已用 ${stop.estimated ? '约 ' : ''}${tokensText(stop.tokens)} tokens`;

  const confirm = () => {
    if (draft === null || !onContinue) return;
    const parsed = parseLimit(draft, stop.kind);
    if (!parsed.ok) return setError(parsed.error);
    const v = parsed.value;
    if (fee && v !== null && Math.round(v * 100) <= stop.feeCents) return setError(`新的上限需高于本任务已花费的 ${yuanText(stop.feeCents)}`);
    if (!fee && v !== null && v <= stop.tokens) return setError(`新的上限需高于本任务已用的 ${tokensText(stop.tokens)} tokens`);
    setDraft(null);
    setError('');
    onContinue(fee ? { taskFeeLimitYuan: v } : { taskTokenLimit: v });
  };

  return (
    <div className="spend-stop" role="note">
      <div className="spend-stop__row">
        <span className="spend-stop__badge">{fee ? '花费上限' : 'Token 上限'}</span>
        <span className="spend-stop__text">本任务{spentText}</span>
        {onContinue && draft === null && (
          <button type="button" className="btn btn--sm btn--primary" onClick={() => setDraft(suggestedLimit(stop.kind, stop, limitsOf(settings)))}>
            {RAISE_AND_CONTINUE}
          </button>
        )}
      </div>
      {onContinue && draft !== null && (
        <form
          className="spend-stop__form"
          onSubmit={(e) => {
            e.preventDefault();
            confirm();
          }}
        >
          <label className="spend-stop__label">
            {fee ? '新的单任务花费上限' : '新的单任务 Token 上限'}
            <input
              className="field spend-stop__input"
              name="raisedLimit"
              inputMode="decimal"
              autoFocus
              value={draft}
              aria-invalid={error ? true : undefined}
              onChange={(e) => {
                setDraft(e.target.value);
                setError('');
              }}
            />
            <span className="spend-stop__unit">{fee ? '元' : 'tokens'}</span>
          </label>
          <button type="submit" className="btn btn--sm btn--primary">继续</button>
          <button type="button" className="btn btn--sm btn--ghost" onClick={() => { setDraft(null); setError(''); }}>取消</button>
          {error && <p className="spend-stop__error" role="alert">{error}</p>}
        </form>
      )}
    </div>
  );
}
