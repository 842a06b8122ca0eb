// "常规外观": theme, accent, persona and the global system prompt.
import { useStore } from '../../ui/store';
import { ACCENT_PALETTE, type Settings } from '../../engine';
import { Field, Segmented, Slider } from '../../ui/controls';
import { promptEstimate } from './modelForms';

const THEMES = [
  ['light', '浅色'],
  ['dark', '深色'],
  ['system', '跟随系统'],
] as const;
const STYLES = [
  ['concise', '简洁'],
  ['balanced', '均衡'],
  ['detailed', '详细'],
] as const;
const INITIATIVES = [
  ['conservative', '保守执行'],
  ['balanced', '均衡'],
  ['proactive', '主动执行'],
] as const;

export function GeneralPage() {
  const { state, dispatch } = useStore();
  const s = state.settings;
  const patch = (p: Partial<Settings>) => dispatch({ type: 'patch_settings', patch: p });
  // The persona is always written whole: the other fields are copied unchanged.
  const persona = (p: Partial<Settings['persona']>) => patch({ persona: { ...s.persona, ...p } });
  return (
    <>
      <Field label="主题" desc="跟随系统或手动固定">
        <Segmented label="主题" value={s.theme} options={THEMES} onChange={(theme) => patch({ theme })} />
      </Field>
      <Field label="强调色" desc="用于主按钮、链接与品牌标识">
        <div className="swatches" role="radiogroup" aria-label="强调色">
          {ACCENT_PALETTE.map((c) => (
            <button
              key={c}
              type="button"
              role="radio"
              aria-checked={s.accent === c}
              aria-label={c}
              className={`swatch${s.accent === c ? ' swatch--on' : ''}`}
              style={{ background: c }}
              onClick={() => patch({ accent: c })}
            />
          ))}
        </div>
      </Field>
      <Field label="沟通风格">
        <Segmented label="沟通风格" value={s.persona.communicationStyle} options={STYLES} onChange={(v) => persona({ communicationStyle: v })} />
      </Field>
      <Field label="主动性">
        <Segmented label="主动性" value={s.persona.initiative} options={INITIATIVES} onChange={(v) => persona({ initiative: v })} />
      </Field>
      <Field label={`严谨度 · ${s.persona.rigor}`}>
        <Slider label="严谨度" value={s.persona.rigor} onChange={(rigor) => persona({ rigor })} />
      </Field>
      <Field label={`创造度 · ${s.persona.creativity}`}>
        <Slider label="创造度" value={s.persona.creativity} onChange={(creativity) => persona({ creativity })} />
      </Field>
      <Field label="系统提示词（全局级）" desc={`${promptEstimate(s.systemPrompt)} tokens · 支持工作区/会话级继承与版本历史`} wide>
        <textarea
          className="field set-textarea"
          rows={6}
          value={s.systemPrompt}
          placeholder="自定义全局指令，将注入所有对话…"
          onChange={(e) => patch({ systemPrompt: e.target.value })}
        />
      </Field>
    </>
  );
}
