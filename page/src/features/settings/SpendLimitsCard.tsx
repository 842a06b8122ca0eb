// The per-task spending limits: typed freely, stored only once they read as a limit.
import { useEffect, useState } from 'react';
import { parseLimit, type Dispatch, type Settings, type SpendLimitKind } from '../../engine';
import { Card, Field } from '../../ui/controls';

function shown(value: number | null): string {
  return value === null ? '' : String(value);
}

function LimitInput(props: { kind: SpendLimitKind; name: string; label: string; unit: string; value: number | null; onValue: (v: number | null) => void }) {
  const [text, setText] = useState(shown(props.value));
  const parsed = parseLimit(text, props.kind);
  const error = parsed.ok ? '' : parsed.error;
  // A value changed elsewhere (raised under a stopped reply) shows here; a draft that already
  // reads as the stored value stays as typed ("1." while typing "1.5").
  useEffect(() => {
    setText((t) => {
      const now = parseLimit(t, props.kind);
      return now.ok && now.value === props.value ? t : shown(props.value);
    });
  }, [props.value, props.kind]);
  return (
    <div className="limit-input">
      <div className="limit-input__row">
        <input
          className="field"
          name={props.name}
          aria-label={props.label}
          inputMode={props.kind === 'fee' ? 'decimal' : 'numeric'}
          placeholder="不限制"
          value={text}
          aria-invalid={error ? true : undefined}
          onChange={(e) => {
            const next = e.target.value;
            setText(next);
            const read = parseLimit(next, props.kind);
            if (read.ok && read.value !== props.value) props.onValue(read.value);
          }}
        />
        <span className="limit-input__unit">{props.unit}</span>
      </div>
      {error && (
        <p className="limit-input__error" role="alert">
          未保存：{error}
        </p>
      )}
    </div>
  );
}

export function SpendLimitsCard({ settings, dispatch }: { settings: Settings; dispatch: Dispatch }) {
  return (
    <Card title="单任务限额" desc="每次调用模型前核对本任务已花费的额度（含多轮、续写、重试、规划与子智能体），到达上限即停止，可在回复下提高上限后继续。">
      <Field label="单任务花费上限" desc="按官方计费的实际扣费计算；自备 Key 的模型没有价格，只受 Token 上限约束。留空为不限制。">
        <LimitInput
          kind="fee"
          name="taskFeeLimitYuan"
          label="单任务花费上限"
          unit="元"
          value={settings.taskFeeLimitYuan}
          onValue={(v) => dispatch({ type: 'patch_settings', patch: { taskFeeLimitYuan: v } })}
        />
      </Field>
      <Field label="单任务 Token 上限" desc="输入与输出 Token 合计；模型未报告用量时按偏高的估算计入。留空为不限制。">
        <LimitInput
          kind="tokens"
          name="taskTokenLimit"
          label="单任务 Token 上限"
          unit="tokens"
          value={settings.taskTokenLimit}
          onValue={(v) => dispatch({ type: 'patch_settings', patch: { taskTokenLimit: v } })}
        />
      </Field>
    </Card>
  );
}
