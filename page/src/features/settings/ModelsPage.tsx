// "模型设置": the active provider, its key in the credential store, the editor and saved models.
import { useEffect, useRef, useState } from 'react';
import { useStore } from '../../ui/store';
import { credentials } from '../../host/hostBridge';
import { credentialStoreName, DEFAULT_CONTEXT_WINDOW, probeModel, providerCredentialKey, sameModel, type ProviderKind } from '../../engine';
import { recordCall } from '../../ui/modelHealth';
import { Card, Field, Note, Segmented, Select } from '../../ui/controls';
import { ModelEditor } from './ModelEditor';
import { SpendLimitsCard } from './SpendLimitsCard';
import { switchKind, type CustomModel, type KindMemory } from './modelForms';
import { grouped } from '../../ui/numbers';

const KINDS = [
  ['openai_compatible', 'OpenAI 兼容（/chat/completions）'],
  ['anthropic_compatible', 'Anthropic 兼容（/messages）'],
  ['quvera', 'Quvera 官方（服务器代理）'],
] as const;

const WAITS = [
  [30, '30 秒'],
  [60, '60 秒'],
  [180, '180 秒'],
  [300, '300 秒'],
  [600, '600 秒'],
  [0, '不限制'],
] as const;

type KeyStatus = 'unknown' | 'saved' | 'none';
type Probe = { state: 'idle' } | { state: 'running' } | { state: 'done'; ok: boolean; text: string };

export function ModelsPage() {
  const { state, dispatch } = useStore();
  const p = state.settings.provider;
  const memory = useRef<KindMemory>({});
  const [key, setKey] = useState('');
  const [status, setStatus] = useState<KeyStatus>('unknown');
  const [editor, setEditor] = useState<{ editing: CustomModel | null } | null>(null);
  const keyName = providerCredentialKey(p.kind, p.endpoint, p.modelId);

  // Keys are kept per address and model: after an edit the form says so instead of going quiet.
  const [keyLeftBehind, setKeyLeftBehind] = useState(false);
  const lastStatus = useRef<{ name: string; status: KeyStatus }>({ name: keyName, status: 'unknown' });
  const [probe, setProbe] = useState<Probe>({ state: 'idle' });
  const keyLeftBehindRef = useRef(false);
  keyLeftBehindRef.current = keyLeftBehind;

  useEffect(() => {
    let stale = false;
    setStatus('unknown');
    setProbe({ state: 'idle' });
    const before = lastStatus.current;
    credentials
      .get(keyName)
      .then((v) => (v ? 'saved' : 'none') as KeyStatus)
      .catch(() => 'none' as KeyStatus)
      .then((now) => {
        if (stale) return;
        setStatus(now);
        setKeyLeftBehind(now === 'none' && before.name !== keyName && (before.status === 'saved' || keyLeftBehindRef.current));
        lastStatus.current = { name: keyName, status: now };
      });
    return () => {
      stale = true;
    };
  }, [keyName]);

  // The turns call the provider's model: the settings' model id follows it so every view agrees.
  const setProvider = (patch: Partial<typeof p>) => {
    const provider = { ...p, ...patch };
    dispatch({ type: 'patch_settings', patch: provider.kind === 'quvera' ? { provider } : { provider, modelId: provider.modelId } });
  };
  const chooseKind = (kind: ProviderKind) => {
    const next = switchKind(p, kind, memory.current);
    if (!next) return;
    memory.current = next.memory;
    // The official model's window says nothing about a custom one: it starts at the default.
    const windowSize = p.kind === 'quvera' ? { contextLimitTokens: DEFAULT_CONTEXT_WINDOW } : {};
    dispatch({
      type: 'patch_settings',
      patch: kind === 'quvera' ? { provider: next.provider } : { provider: next.provider, modelId: next.provider.modelId, ...windowSize },
    });
  };
  const complete = p.kind !== 'quvera' && p.endpoint.trim() !== '' && p.modelId.trim() !== '';
  const saveKey = async () => {
    const secret = key.trim();
    if (!secret) return;
    try {
      await credentials.set(keyName, secret);
    } catch {
      return; // the status stays as it was
    }
    setKey('');
    setStatus('saved');
    setKeyLeftBehind(false);
    lastStatus.current = { name: keyName, status: 'saved' };
    // A model becomes a saved entry once it is complete and has its key, not while it is typed.
    if (complete) dispatch({ type: 'save_model', model: { kind: p.kind, endpoint: p.endpoint, modelId: p.modelId } });
  };
  const testConnection = async () => {
    const typed = key.trim();
    let secret = typed;
    if (!secret) {
      try {
        const stored = await credentials.get(keyName);
        secret = typeof stored === 'string' ? stored : '';
      } catch {
        secret = '';
      }
    }
    if (!secret) {
      setProbe({ state: 'done', ok: false, text: '请先输入 API Key，再测试连接' });
      return;
    }
    setProbe({ state: 'running' });
    const target = { kind: p.kind, endpoint: p.endpoint.trim(), modelId: p.modelId.trim() };
    const result = await probeModel({ ...target, apiKey: secret });
    if (!typed) recordCall({ ...target, ok: result.ok, reason: result.ok ? '' : result.reason, at: Date.now() });
    setProbe(
      result.ok
        ? { state: 'done', ok: true, text: `连接成功 · 模型已回复${result.reply ? `：“${result.reply}”` : ''}${typed ? '。别忘了点「保存」存下这个 Key' : ''}` }
        : { state: 'done', ok: false, text: result.reason },
    );
  };

  const saved = state.settings.savedModels as CustomModel[];
  return (
    <>
      <Note>
        内置模型为官方 Norvel 系列，由 Quvera 服务端代理调用，需要登录平台账号；使用自备 Key 时请选择协议类型。Key 存入
        {credentialStoreName()}，不会以明文写入文件或日志。
      </Note>
      <Card title="当前提供方">
        <Field label="协议类型" wide>
          <Segmented label="协议类型" value={p.kind} options={KINDS} onChange={chooseKind} />
        </Field>
        <Field label="Endpoint" wide>
          <input className="field" name="endpoint" value={p.endpoint} onChange={(e) => setProvider({ endpoint: e.target.value })} />
        </Field>
        <Field label="模型 ID" wide>
          <input className="field" name="modelId" value={p.modelId} onChange={(e) => setProvider({ modelId: e.target.value })} />
        </Field>
        <Field label="最长等待">
          <Select label="最长等待" value={p.timeoutSecs} options={WAITS} onChange={(v) => setProvider({ timeoutSecs: v })} />
        </Field>
        {p.kind !== 'quvera' && (
          <>
            <Field label="API Key" wide>
              <form
                className="key-row"
                onSubmit={(e) => {
                  e.preventDefault();
                  void saveKey();
                }}
              >
                <input
                  className="field"
                  name="apiKey"
                  type="password"
                  autoComplete="off"
                  value={key}
                  placeholder={status === 'saved' ? '已安全保存（输入可覆盖）' : 'sk-…'}
                  onChange={(e) => setKey(e.target.value)}
                />
                <button type="submit" className="btn btn--primary" disabled={!key.trim()}>保存</button>
              </form>
            </Field>
            <p className={`key-status key-status--${status}`}>
              状态：{status === 'saved' ? '✓ Key 已在凭据管理器' : status === 'none' ? '未配置 Key —— 发送前请先保存' : '…'}
            </p>
            {keyLeftBehind && (
              <p className="key-status key-status--none" role="status">
                Key 按 Endpoint 与模型 ID 分别保存：刚才的 Key 仍属于修改前的地址或模型，请为当前组合重新输入并保存。
              </p>
            )}
            <div className="probe-row">
              <button type="button" className="btn" disabled={!complete || probe.state === 'running'} onClick={() => void testConnection()}>
                {probe.state === 'running' ? '测试中…' : '测试连接'}
              </button>
              {probe.state === 'done' && (
                <span className={`probe-result probe-result--${probe.ok ? 'ok' : 'bad'}`} role="status">
                  {probe.ok ? '✓ ' : '✗ '}
                  {probe.text}
                </span>
              )}
            </div>
          </>
        )}
      </Card>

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
