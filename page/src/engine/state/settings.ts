// Settings defaults, and the one place that knows the vendor service's address.
import type { ProviderSettings, SavedModel, Settings } from './types';

/** Default vendor service base URL (the self-hosted stand-in on loopback). */
export const DEFAULT_VENDOR_BASE_URL = 'http://127.0.0.1:32120';

export const ACCENT_PALETTE = ['#4a72f5', '#7c5cf0', '#2e8a6d', '#c25e1e', '#b3374b', '#3a7ca5'] as const;
export const MAX_SAVED_MODELS = 12;
export const DEFAULT_CONTEXT_WINDOW = 131072;

export function defaultSettings(): Settings {
  return {
    theme: 'system',
    accent: '#4a72f5',
    executionMode: 'request',
    reasoningEffort: 'fast',
    modelId: 'norvel-2.1-turbo',
    contextLimitTokens: 1000000,
    maxWaitMs: 300000,
    provider: { kind: 'quvera', endpoint: DEFAULT_VENDOR_BASE_URL, modelId: 'norvel-2.1-turbo', timeoutSecs: 300 },
    vendorBaseUrl: DEFAULT_VENDOR_BASE_URL,
    workspacePath: '',
    // Nothing is synced or sent by this version: the switches that would promise it start off.
    privacy: { localOnly: false, cloudSync: false, telemetry: false, memorySync: false },
    systemPrompt: '',
    savedModels: [],
    sandbox: false,
    mcpServers: [],
    persona: { communicationStyle: 'balanced', initiative: 'balanced', rigor: 70, creativity: 40 },
    taskFeeLimitYuan: null,
    taskTokenLimit: null,
    approvalsOnPhone: false,
  };
}

/** The vendor base URL without trailing slashes. */
/**
 * After signing in: a custom provider that was never given a model (the key form was opened and
 * left) gives way to the official model the account now reaches; a configured one stays.
 */
export function officialModelAfterSignIn(settings: Pick<Settings, 'provider' | 'vendorBaseUrl'>): Partial<Settings> | null {
  const p = settings.provider;
  if (!p || p.kind === 'quvera' || p.modelId.trim() !== '') return null;
  const official = defaultSettings();
  return {
    provider: { ...official.provider, endpoint: vendorBaseUrl(settings) },
    modelId: official.modelId,
    contextLimitTokens: official.contextLimitTokens,
  };
}

export function vendorBaseUrl(settings: Pick<Settings, 'vendorBaseUrl'> | null | undefined): string {
  const raw = settings?.vendorBaseUrl || DEFAULT_VENDOR_BASE_URL;
  return raw.replace(/\/+$/, '');
}

/** The vendor service's web host, as named in user-facing texts. */
export function vendorWebHost(settings: Pick<Settings, 'vendorBaseUrl'> | null | undefined): string {
  const base = vendorBaseUrl(settings);
  try {
    return new URL(base).host;
  } catch {
    return base;
  }
}

export function sameModel(
  a: Pick<SavedModel, 'kind' | 'endpoint' | 'modelId'>,
  b: Pick<SavedModel, 'kind' | 'endpoint' | 'modelId'>,
): boolean {
  return a.kind === b.kind && a.endpoint === b.endpoint && a.modelId === b.modelId;
}

/** The model the turns call: the provider's own model id, or the official pick for the vendor. */
export function activeModelId(settings: Pick<Settings, 'modelId' | 'provider'>): string {
  const p = settings.provider;
  if (!p || p.kind === 'quvera') return p?.modelId || settings.modelId;
  return p.modelId;
}

/** The provider settings of a saved model: its address and id, and what the editor set for it. */
export function savedProvider(base: ProviderSettings, model: SavedModel): ProviderSettings {
  const { imageInput: _image, toolCalls: _tools, ...rest } = base;
  return {
    ...rest,
    kind: model.kind,
    endpoint: model.endpoint,
    modelId: model.modelId,
    ...(typeof model.imageInput === 'boolean' ? { imageInput: model.imageInput } : {}),
    ...(model.toolCalls ? { toolCalls: model.toolCalls } : {}),
  };
}
