// Whether a round offers the tools natively or by text tag, and the models that refused native
// tools: a refusal is remembered so later turns go straight to text tags.
import type { ClientConfig, ProviderError } from '../providers/types';
import type { KeyValueStorage, Settings } from '../state/types';

const REMEMBERED_KEY = 'quv.textTagModels';
/** Enough for every model a user sets up; the oldest is forgotten past it. */
const MAX_REMEMBERED = 200;

function modelKey(config: Pick<ClientConfig, 'kind' | 'endpoint' | 'modelId'>): string {
  return `${config.kind}|${config.endpoint}|${config.modelId}`;
}

function remembered(storage: KeyValueStorage | null): string[] {
  try {
    const list: unknown = JSON.parse(storage?.getItem(REMEMBERED_KEY) ?? '[]');
    return Array.isArray(list) ? list.filter((k): k is string => typeof k === 'string') : [];
  } catch {
    return [];
  }
}

/** The vendor route and a model set to text tags never get native tools; "auto" asks until refused. */
export function usesNativeTools(settings: Settings, config: ClientConfig, storage: KeyValueStorage | null): boolean {
  if (config.kind === 'quvera') return false;
  const mode = settings.provider?.toolCalls ?? 'auto';
  if (mode === 'text') return false;
  return !remembered(storage).includes(modelKey(config));
}

/** A 400 that names tools or functions: the endpoint does not take the `tools` field. */
export function refusesTools(error: ProviderError): boolean {
  if (error.status !== 400 && error.kind !== 'bad_request') return false;
  return /\btools?\b|function/i.test(`${error.message} ${error.detail ?? ''}`);
}

export function rememberTextTags(storage: KeyValueStorage | null, config: ClientConfig): void {
  if (!storage) return;
  const key = modelKey(config);
  const list = remembered(storage).filter((k) => k !== key);
  list.push(key);
  try {
    storage.setItem(REMEMBERED_KEY, JSON.stringify(list.slice(-MAX_REMEMBERED)));
  } catch {
    // Unremembered, the next turn asks natively once more and falls back again.
  }
}
