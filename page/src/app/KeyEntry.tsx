// Entering a model endpoint and its API key: the key goes to the system credential store, the
// model becomes the active one.
import { useState } from 'react';
import { credentials } from '../bridge/hostBridge';
import { providerCredentialKey } from '../engine/providers/build';
import type { ProviderKind } from '../engine/state/types';
import { useStore } from './store';
import { toast } from './windowEvents';

const KINDS: [ProviderKind, string][] = [
  ['openai_compatible', 'OpenAI 兼容'],
  ['anthropic_compatible', 'Anthropic 兼容'],
];

export function KeyEntry() {
  const { state, dispatch } = useStore();
  const p = state.settings.provider;
  const [kind, setKind] = useState<ProviderKind>(p.kind === 'quvera' ? 'openai_compatible' : p.kind);
  const [endpoint, setEndpoint] = useState(p.kind === 'quvera' ? '' : p.endpoint);
  const [modelId, setModelId] = useState(p.kind === 'quvera' ? '' : p.modelId);
  const [key, setKey] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const close = () => dispatch({ type: 'set_settings', open: false });
  const ready = endpoint.trim() && modelId.trim() && key.trim() && !busy;

  const save = async () => {
    const ep = endpoint.trim().replace(/\/+$/, '');
    const id = modelId.trim();
    setBusy(true);
    setError('');
    try {
      await credentials.set(providerCredentialKey(kind, ep, id), key.trim());
    } catch (e) {
      setBusy(false);
      setError(e instanceof Error ? e.message : String(e));
      return;
    }
    dispatch({ type: 'save_model_activate', model: { kind, endpoint: ep, modelId: id } });
    toast(`已切换到 ${id}`);
    close();
  };

  return (
    <div className="overlay" onPointerDown={(e) => e.target === e.currentTarget && close()}>
      <form
        className="dialog key-entry"
        role="dialog"
        aria-label="模型与 API Key"
        onSubmit={(e) => {
          e.preventDefault();
          if (ready) void save();
        }}
      >
        <h2>模型与 API Key</h2>
        <p className="key-entry__note">填写兼容接口的地址、模型 ID 与 API Key。Key 只存入系统凭据库，不写入本地文件。</p>
        <div className="segmented">
          {KINDS.map(([k, label]) => (
            <button type="button" key={k} className={kind === k ? 'on' : ''} onClick={() => setKind(k)}>{label}</button>
          ))}
        </div>
        <label>
          <span>接口地址</span>
          <input className="field" name="endpoint" value={endpoint} placeholder="https://api.example.com/v1" onChange={(e) => setEndpoint(e.target.value)} />
        </label>
        <label>
          <span>模型 ID</span>
          <input className="field" name="modelId" value={modelId} placeholder="model-name" onChange={(e) => setModelId(e.target.value)} />
        </label>
        <label>
          <span>API Key</span>
          <input className="field" name="apiKey" type="password" value={key} autoComplete="off" onChange={(e) => setKey(e.target.value)} />
        </label>
        {error && <p className="key-entry__error">{error}</p>}
        <div className="key-entry__actions">
          <button type="button" className="btn" onClick={close}>取消</button>
          <button type="submit" className="btn btn--primary" disabled={!ready}>{busy ? '保存中…' : '保存并使用'}</button>
        </div>
      </form>
    </div>
  );
}
