// The active provider: a preset or a protocol, the address, the model (picked from the
// endpoint's list or typed), the key in the credential store, and a one-request connection test.
import { useEffect, useRef, useState } from 'react';
import { credentials } from '../../host/hostBridge';
import {
  DEFAULT_CONTEXT_WINDOW,
  isLocalEndpoint,
  presetFor,
  probeModel,
  PROVIDER_PRESETS,
  providerCredentialKey,
  type Dispatch,
  type ProviderKind,
  type ProviderPreset,
  type ProviderSettings,
} from '../../engine';
import { recordCall } from '../../ui/modelHealth';
import { rememberLocalServer } from '../../ui/localServers';
import { Card, Field, Segmented, Select } from '../../ui/controls';
import { ModelPicks } from './ModelPicks';
import { switchKind, type KindMemory } from './modelForms';
import { useModelList } from './useModelList';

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

async function storedSecret(name: string): Promise<string> {
  try {
    const value = await credentials.get(name);
    return typeof value === 'string' ? value : '';
  } catch {
    return '';
  }
}

export function ProviderCard({ p, dispatch }: { p: ProviderSettings; dispatch: Dispatch }) {
  const memory = useRef<KindMemory>({});
  const [key, setKey] = useState('');
  const [status, setStatus] = useState<KeyStatus>('unknown');
  // The stored key of the current combination, for fetching the model list with it.
  const [storedKey, setStoredKey] = useState('');
  const keyName = providerCredentialKey(p.kind, p.endpoint, p.modelId);
  const local = p.kind !== 'quvera' && isLocalEndpoint(p.endpoint);
  const preset = p.kind === 'quvera' ? undefined : presetFor(p.kind, p.endpoint);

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
    void storedSecret(keyName).then((secret) => {
      if (stale) return;
      const now: KeyStatus = secret ? 'saved' : 'none';
      setStatus(now);
      if (secret) setStoredKey(secret);
      setKeyLeftBehind(now === 'none' && before.name !== keyName && (before.status === 'saved' || keyLeftBehindRef.current));
      lastStatus.current = { name: keyName, status: now };
    });
    return () => {
      stale = true;
    };
  }, [keyName]);

  // A key found for another model of the same address still lists that address's models.
  const list = useModelList(p.kind, p.endpoint, key.trim() || storedKey);

  // The turns call the provider's model: the settings' model id follows it so every view agrees.
  const setProvider = (patch: Partial<ProviderSettings>) => {
    const provider = { ...p, ...patch };
    dispatch({ type: 'patch_settings', patch: provider.kind === 'quvera' ? { provider } : { provider, modelId: provider.modelId } });
  };
  const setEndpoint = (endpoint: string) => {
    setStoredKey('');
    setProvider({ endpoint });
  };
  // The official model's window says nothing about a custom one: it starts at the default.
  const windowSize = p.kind === 'quvera' ? { contextLimitTokens: DEFAULT_CONTEXT_WINDOW } : {};
  const chooseKind = (kind: ProviderKind) => {
    const next = switchKind(p, kind, memory.current);
    if (!next) return;
    memory.current = next.memory;
    setStoredKey('');
    dispatch({
      type: 'patch_settings',
      patch: kind === 'quvera' ? { provider: next.provider } : { provider: next.provider, modelId: next.provider.modelId, ...windowSize },
    });
  };
  const choosePreset = (chosen: ProviderPreset) => {
    if (preset?.id === chosen.id) return;
    memory.current = { ...memory.current, [p.kind]: { endpoint: p.endpoint, modelId: p.modelId } };
    const modelId = chosen.models.includes(p.modelId) ? p.modelId : (chosen.models[0] ?? '');
    setStoredKey('');
    dispatch({ type: 'patch_settings', patch: { provider: { ...p, kind: chosen.kind, endpoint: chosen.endpoint, modelId }, modelId, ...windowSize } });
  };
  const pickModel = (modelId: string) => {
    setProvider({ modelId });
    // A model a keyless local server listed is set up: it needs nothing more to be kept.
    if (local && list.state === 'ok' && !key.trim() && status !== 'saved') {
      dispatch({ type: 'save_model', model: { kind: p.kind, endpoint: p.endpoint, modelId } });
      rememberLocalServer({ kind: p.kind, endpoint: p.endpoint, modelId });
    }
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
    setStoredKey(secret);
    setStatus('saved');
    setKeyLeftBehind(false);
    lastStatus.current = { name: keyName, status: 'saved' };
    // A model becomes a saved entry once it is complete and has its key, not while it is typed.
    if (complete) dispatch({ type: 'save_model', model: { kind: p.kind, endpoint: p.endpoint, modelId: p.modelId } });
  };
  const testConnection = async () => {
    const typed = key.trim();
    const secret = typed || (await storedSecret(keyName));
    if (!secret && !local) {
      setProbe({ state: 'done', ok: false, text: '请先输入 API Key，再测试连接' });
      return;
    }
    setProbe({ state: 'running' });
    const target = { kind: p.kind, endpoint: p.endpoint.trim(), modelId: p.modelId.trim() };
    const result = await probeModel({ ...target, apiKey: secret });
    if (!typed) recordCall({ ...target, ok: result.ok, reason: result.ok ? '' : result.reason, at: Date.now() });
    // A server on this computer has no key to save: answering makes it a saved model.
    if (result.ok && !secret) {
      dispatch({ type: 'save_model', model: target });
      rememberLocalServer(target);
    }
    setProbe(
      result.ok
        ? {
            state: 'done',
            ok: true,
            text: `在线 · 连接成功${result.reply ? `，模型已回复：“${result.reply}”` : ''}${typed ? '。别忘了点「保存」存下这个 Key' : ''}`,
          }
        : { state: 'done', ok: false, text: result.reason },
    );
  };

  return (
    <Card title="当前提供方">
      <Field label="服务商" wide desc="选一个常用服务商，地址与协议自动填好；也可以在下方自行填写">
        <div className="preset-grid" role="radiogroup" aria-label="服务商">
          {PROVIDER_PRESETS.map((item) => (
            <button
              key={item.id}
              type="button"
              role="radio"
              aria-checked={preset?.id === item.id}
              className={`preset${preset?.id === item.id ? ' on' : ''}`}
              onClick={() => choosePreset(item)}
            >
              <span className="preset__name">{item.name}</span>
              {item.local && <span className="preset__tag">本机</span>}
            </button>
          ))}
        </div>
      </Field>
      <Field label="协议类型" wide>
        <Segmented label="协议类型" value={p.kind} options={KINDS} onChange={chooseKind} />
      </Field>
      <Field label="Endpoint" wide>
        <input className="field mono" name="endpoint" value={p.endpoint} spellCheck={false} onChange={(e) => setEndpoint(e.target.value)} />
      </Field>
      {p.kind !== 'quvera' && (
        <>
          <Field label="API Key" wide desc={local && status !== 'saved' ? '本机服务无需 Key，可留空直接测试与使用' : !local && preset?.keyPage ? `在 ${preset.keyPage} 创建 Key` : undefined}>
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
                placeholder={status === 'saved' ? '已安全保存（输入可覆盖）' : local ? '无需 Key（可留空）' : 'sk-…'}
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
        </>
      )}
      <Field label="模型 ID" wide>
        <div className="model-field">
          <input className="field mono" name="modelId" value={p.modelId} spellCheck={false} placeholder="从下方选择，或直接填写" onChange={(e) => setProvider({ modelId: e.target.value })} />
          {p.kind !== 'quvera' && <ModelPicks list={list} fallback={preset?.models ?? []} value={p.modelId} onPick={pickModel} />}
        </div>
      </Field>
      <Field label="最长等待">
        <Select label="最长等待" value={p.timeoutSecs} options={WAITS} onChange={(v) => setProvider({ timeoutSecs: v })} />
      </Field>
      {p.kind !== 'quvera' && (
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
      )}
    </Card>
  );
}
