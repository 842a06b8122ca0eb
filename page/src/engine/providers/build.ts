// Building a model client from the settings and the credential store, and one-shot completions.
import { credentials, dbg } from '../../host/hostBridge';
import { credentialStoreName } from '../platformText';
import { vendorBaseUrl, vendorWebHost } from '../state/settings';
import type { Settings } from '../state/types';
import { createAnthropicClient } from './anthropic';
import { createOpenAiClient } from './openai';
import { effortProfile } from './catalog';
import { isLocalEndpoint } from './presets';
import { configureStreamReader } from './streamReader';
import type { ClientConfig, ModelClient, StreamMeta, Usage } from './types';
import { createVendorClient } from './vendor';

import { ACCOUNT_TOKEN_KEY, providerCredentialKey } from '../keys';

export { ACCOUNT_TOKEN_KEY, providerCredentialKey };

export function loginRequiredText(settings: Pick<Settings, 'vendorBaseUrl'>): string {
  return `官方 Norvel 模型需要登录 Quvera 平台账号：请在 设置 → 账号 中登录（与${vendorWebHost(settings)}同一账号）。也可以切换自定义端点使用自备 Key。`;
}

export function missingKeyText(): string {
  return `未配置 API Key：请在 设置 → 模型 中填写（将存入 ${credentialStoreName()}，不落明文）`;
}

let setUp = false;

/** Routes provider diagnostics to the Host's debug log, once per Page. */
export function ensureProviderSetup(): void {
  if (setUp) return;
  setUp = true;
  configureStreamReader({ log: (line) => dbg(`[sdk] ${line}`) });
}

export function createClient(config: ClientConfig): ModelClient {
  switch (config.kind) {
    case 'openai_compatible':
      return createOpenAiClient(config);
    case 'anthropic_compatible':
      return createAnthropicClient(config);
    default:
      return createVendorClient(config);
  }
}

async function readSecret(key: string): Promise<string> {
  try {
    const value = await credentials.get(key);
    return typeof value === 'string' ? value : '';
  } catch {
    return '';
  }
}

export type BuildResult = { ok: true; client: ModelClient } | { ok: false; error: string };

export async function buildProvider(settings: Settings): Promise<BuildResult> {
  const provider = settings.provider;
  const timeoutMs = Math.max(0, Number(provider?.timeoutSecs) || 0) * 1000;
  if (!provider || provider.kind === 'quvera' || !provider.kind) {
    const token = await readSecret(ACCOUNT_TOKEN_KEY);
    if (!token) return { ok: false, error: loginRequiredText(settings) };
    const config: ClientConfig = {
      kind: 'quvera',
      endpoint: vendorBaseUrl(settings),
      apiKey: token,
      modelId: provider?.modelId || settings.modelId,
      timeoutMs,
    };
    return { ok: true, client: createClient(config) };
  }
  const apiKey = await readSecret(providerCredentialKey(provider.kind, provider.endpoint, provider.modelId));
  // A server on this computer answers without a key.
  if (!apiKey && !isLocalEndpoint(provider.endpoint)) return { ok: false, error: missingKeyText() };
  return {
    ok: true,
    client: createClient({ kind: provider.kind, endpoint: provider.endpoint, apiKey, modelId: provider.modelId, timeoutMs }),
  };
}

export interface Completion {
  ok: boolean;
  text: string;
  /** What the call used, when the service said so: a task counts it against its limits. */
  usage?: Usage;
  /** Billed by the vendor for this call, in cents. */
  feeCents?: number;
  billedTokens?: number;
}

async function completeOnce(
  settings: Settings,
  systemPrompt: string | undefined,
  userText: string,
  limitMs: number,
  signal?: AbortSignal,
  outputCap?: number,
): Promise<Completion> {
  ensureProviderSetup();
  const built = await buildProvider(settings);
  if (!built.ok) return { ok: false, text: built.error };
  const abort = new AbortController();
  let outOfTime = false;
  const timer = setTimeout(() => {
    outOfTime = true;
    abort.abort();
  }, limitMs);
  const onOuter = () => abort.abort();
  signal?.addEventListener('abort', onOuter);
  let feeCents = 0;
  let billedTokens = 0;
  const onMeta = (meta: StreamMeta) => {
    if (meta.fee !== undefined && meta.fee > 0) feeCents += meta.fee;
    if (meta.tokens !== undefined && meta.tokens > 0) billedTokens += meta.tokens;
  };
  const spent = () => ({ ...(feeCents > 0 ? { feeCents } : {}), ...(billedTokens > 0 ? { billedTokens } : {}) });
  try {
    const result = await built.client.stream(
      {
        systemPrompt,
        messages: [{ role: 'user', content: userText }],
        effort: 'fast',
        // What the task may still spend bounds the answer, never raises it past the usual.
        ...(outputCap === undefined ? {} : { maxOutputTokens: Math.max(1, Math.min(outputCap, effortProfile('fast').maxTokens)) }),
        signal: abort.signal,
      },
      { onMeta },
    );
    const used = { ...spent(), ...(result.usage ? { usage: result.usage } : {}) };
    // Running out of time ends the call with what arrived so far; a stop is a failure.
    if (result.aborted) return outOfTime && !signal?.aborted ? { ok: true, text: result.text, ...used } : { ok: false, text: '已停止', ...used };
    return { ok: true, text: result.text, ...used };
  } catch (e) {
    return { ok: false, text: e && typeof e === 'object' && 'message' in e ? String(e.message) : String(e), ...spent() };
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener('abort', onOuter);
  }
}

/** The planner's form: user text only, abandoned after 60 seconds. */
export function completeText(settings: Settings, userText: string, signal?: AbortSignal, outputCap?: number): Promise<Completion> {
  return completeOnce(settings, undefined, userText, 60_000, signal, outputCap);
}

/** The sub-agents' form: system text plus user text, abandoned after 120 seconds. */
export function completeWithSystem(
  settings: Settings,
  systemText: string,
  userText: string,
  signal?: AbortSignal,
  outputCap?: number,
): Promise<Completion> {
  return completeOnce(settings, systemText, userText, 120_000, signal, outputCap);
}
