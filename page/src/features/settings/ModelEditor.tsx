// The full model editor, shown in a floating window.
import { useState } from 'react';
import { credentials } from '../../host/hostBridge';
import { providerCredentialKey, type Dispatch, type ProviderSettings } from '../../engine';
import { FloatingWindow, Segmented } from '../../ui/controls';
import {
  CAPS,
  TOOL_CALL_MODES,
  MODALITIES,
  digitsOnly,
  editorReady,
  editorToModel,
  newEditorFields,
  type CustomModel,
  type EditorFields,
} from './modelForms';

export function ModelEditor(props: { active: ProviderSettings; editing: CustomModel | null; dispatch: Dispatch; onClose: () => void }) {
  const [f, setF] = useState<EditorFields>(() => newEditorFields(props.active, props.editing));
  const set = (patch: Partial<EditorFields>) => setF((old) => ({ ...old, ...patch }));
  const [key, setKey] = useState('');
  const [keyError, setKeyError] = useState('');
  const save = async () => {
    if (!editorReady(f)) return;
    const model = editorToModel(f);
    const secret = key.trim();
    if (secret) {
      try {
        await credentials.set(providerCredentialKey(model.kind, model.endpoint, model.modelId), secret);
      } catch (e) {
        // The model is not switched to when its key could not be kept: the next turn would fail.
        setKeyError(`Key 未能保存：${e instanceof Error ? e.message : String(e)}`);
        return;
      }
    }
    props.dispatch({ type: 'save_model_activate', model });
    props.onClose();
  };
  return (
    <FloatingWindow title={props.editing ? '编辑自定义模型' : '添加自定义模型'} width={960} height={720} onClose={props.onClose}>
      <div className="model-editor">
        <label className="set-input">
          <span>模型 ID</span>
          <input
            className="field"
            name="editorModelId"
            value={f.modelId}
            placeholder="gpt-4o / deepseek-chat / claude-…"
            onChange={(e) => set({ modelId: e.target.value })}
          />
        </label>
        <label className="set-input">
          <span>Endpoint</span>
          <input className="field" name="editorEndpoint" value={f.endpoint} onChange={(e) => set({ endpoint: e.target.value })} />
        </label>
        <label className="set-input">
          <span>API Key</span>
          <input
            className="field"
            name="editorApiKey"
            type="password"
            autoComplete="off"
            value={key}
            placeholder="留空则沿用该地址与模型 ID 下已保存的 Key"
            onChange={(e) => {
              setKey(e.target.value);
              setKeyError('');
            }}
          />
        </label>
        {keyError && (
          <p className="key-status key-status--none" role="alert">
            {keyError}
          </p>
        )}
        <div className="model-editor__pair">
          <label className="set-input">
            <span>上下文窗口</span>
            <span className="set-unit">
              <input
                className="field"
                name="editorCtx"
                inputMode="numeric"
                value={f.ctx}
                onChange={(e) => set({ ctx: digitsOnly(e.target.value) })}
              />
              <em>tokens</em>
            </span>
          </label>
          <label className="set-input">
            <span>最大输出</span>
            <span className="set-unit">
              <input
                className="field"
                name="editorMaxOut"
                inputMode="numeric"
                value={f.maxOut}
                onChange={(e) => set({ maxOut: digitsOnly(e.target.value) })}
              />
              <em>tokens</em>
            </span>
          </label>
        </div>

        <div className="set-input">
          <span>工具调用方式</span>
          <Segmented label="工具调用方式" value={f.toolCalls} options={TOOL_CALL_MODES} onChange={(v) => set({ toolCalls: v })} />
        </div>
        <label className="set-input set-input--check">
          <span>支持图片输入</span>
          <input
            type="checkbox"
            name="editorImageInput"
            checked={f.modalities.image}
            onChange={(e) => set({ modalities: { ...f.modalities, image: e.target.checked } })}
          />
        </label>

        <h4 className="model-editor__section">高级配置</h4>
        <div className="set-input">
          <span>输入模态</span>
          <div className="set-checks">
            {MODALITIES.map(([id, label]) => (
              <label key={id}>
                <input
                  type="checkbox"
                  checked={f.modalities[id]}
                  onChange={(e) => set({ modalities: { ...f.modalities, [id]: e.target.checked } })}
                />
                {label}
              </label>
            ))}
          </div>
        </div>
        <div className="set-input">
          <span>模型能力</span>
          <div className="set-checks">
            {CAPS.map(([id, label, tip]) => (
              <label key={id} title={tip}>
                <input type="checkbox" checked={f.caps[id]} onChange={(e) => set({ caps: { ...f.caps, [id]: e.target.checked } })} />
                {label}
              </label>
            ))}
          </div>
        </div>
        <label className="set-input">
          <span>推理等级</span>
          <input
            className="field"
            value={f.reasoning}
            placeholder="low / medium / high / max（可自行填写）"
            onChange={(e) => set({ reasoning: e.target.value })}
          />
        </label>
        <div className="set-input">
          <span>推理参数映射</span>
          <div className="map-rows">
            {f.map.map((row, k) => (
              <div className="map-row" key={k}>
                <input
                  className="field"
                  value={row.key}
                  placeholder="我们的参数（如 reasoning_effort）"
                  onChange={(e) => set({ map: f.map.map((r, j) => (j === k ? { ...r, key: e.target.value } : r)) })}
                />
                <span className="map-row__arrow">→</span>
                <input
                  className="field"
                  value={row.value}
                  placeholder="供应商参数（如 reasoning）"
                  onChange={(e) => set({ map: f.map.map((r, j) => (j === k ? { ...r, value: e.target.value } : r)) })}
                />
                <button type="button" className="btn btn--sm btn--ghost" onClick={() => set({ map: f.map.filter((_, j) => j !== k) })}>
                  删除
                </button>
              </div>
            ))}
            <button type="button" className="btn btn--sm" onClick={() => set({ map: [...f.map, { key: '', value: '' }] })}>
              ＋ 添加映射
            </button>
          </div>
        </div>
        <div className="model-editor__actions">
          <button type="button" className="btn" onClick={props.onClose}>
            取消
          </button>
          <button type="button" className="btn btn--primary" disabled={!editorReady(f)} onClick={() => void save()}>
            保存并使用
          </button>
        </div>
      </div>
    </FloatingWindow>
  );
}
