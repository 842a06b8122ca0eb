// "模型设置": the active provider, its key in the credential store, the editor and saved models.
import { useState } from 'react';
import { useStore } from '../../ui/store';
import { credentialStoreName, DEFAULT_CONTEXT_WINDOW, sameModel } from '../../engine';
import { Card, Field, Note } from '../../ui/controls';
import { ModelEditor } from './ModelEditor';
import { ProviderCard } from './ProviderCard';
import { SpendLimitsCard } from './SpendLimitsCard';
import { type CustomModel } from './modelForms';
import { grouped } from '../../ui/numbers';

export function ModelsPage() {
  const { state, dispatch } = useStore();
  const p = state.settings.provider;
  const [editor, setEditor] = useState<{ editing: CustomModel | null } | null>(null);

  const saved = state.settings.savedModels as CustomModel[];
  return (
    <>
      <Note>
        内置模型为官方 Norvel 系列，由 Quvera 服务端代理调用，需要登录平台账号；使用自备 Key 时请选择协议类型。Key 存入
        {credentialStoreName()}，不会以明文写入文件或日志。
      </Note>
      <ProviderCard p={p} dispatch={dispatch} />

      <Card
        title="自定义模型（完整编辑器）"
        action={
          <button type="button" className="btn" onClick={() => setEditor(editor ? null : { editing: null })}>
            {editor ? '收起' : '＋ 添加新模型'}
          </button>
        }
      />

      {saved.length > 0 && (
        <Card title="已保存的自定义模型（顶栏选择器常驻可切）">
          <div className="saved-models">
            {saved.map((m) => (
              <div className="saved-model" key={`${m.kind}|${m.endpoint}|${m.modelId}`}>
                <div className="saved-model__text">
                  <div className="saved-model__id">
                    {sameModel(m, p) ? '● ' : ''}
                    {m.modelId}
                  </div>
                  <div className="saved-model__meta mono">
                    {m.endpoint}
                    {m.reasoning ? `  推理:${m.reasoning}` : ''}
                  </div>
                </div>
                <button
                  type="button"
                  className="btn btn--sm"
                  onClick={() =>
                    dispatch({
                      type: 'patch_settings',
                      patch: {
                        modelId: m.modelId,
                        contextLimitTokens: m.ctx || DEFAULT_CONTEXT_WINDOW,
                        provider: { ...p, kind: m.kind, endpoint: m.endpoint, modelId: m.modelId },
                      },
                    })
                  }
                >
                  使用
                </button>
                <button type="button" className="btn btn--sm" onClick={() => setEditor({ editing: m })}>编辑</button>
                <button
                  type="button"
                  className="btn btn--sm btn--ghost btn--danger"
                  title="从列表移除（Key 保留在凭据管理器）"
                  onClick={() => dispatch({ type: 'remove_model', model: m })}
                >
                  移除
                </button>
              </div>
            ))}
          </div>
        </Card>
      )}

      <SpendLimitsCard settings={state.settings} dispatch={dispatch} />

      <Field label="模型能力提示" desc="上下文窗口与输出上限将随 Provider 能力声明动态生效">
        <span className="set-value">{grouped(state.settings.contextLimitTokens / 1000)}K 上下文</span>
      </Field>

      {editor && <ModelEditor active={p} editing={editor.editing} dispatch={dispatch} onClose={() => setEditor(null)} />}
    </>
  );
}
