// The model chip's list: official models, models the control plane announced, saved models and
// the current provider's model when it is none of these.
import { activeModelId, DEFAULT_CONTEXT_WINDOW, OFFICIAL_MODELS, sameModel, savedProvider, vendorBaseUrl, type Settings } from '../engine';
import type { ControlModel } from './controlSnapshot';
import { MODEL_SEEN_PREFIX, readKey, writeKey } from './storage';

export interface ModelEntry {
  key: string;
  id: string;
  name: string;
  official: boolean;
  endpoint: string;
  isNew: boolean;
  patch: Partial<Settings>;
}

const NEW_FOR_MS = 7 * 24 * 3600 * 1000;

/** When the top bar first saw a control-plane model; stored the first time. */
function firstSeen(id: string, now: number): number {
  const stored = Number(readKey(MODEL_SEEN_PREFIX + id));
  if (Number.isFinite(stored) && stored > 0) return stored;
  writeKey(MODEL_SEEN_PREFIX + id, String(now));
  return now;
}

export function modelEntries(settings: Settings, announced: readonly ControlModel[], now = Date.now()): ModelEntry[] {
  const base = vendorBaseUrl(settings);
  const official = (id: string, name: string, ctx: number, isNew: boolean): ModelEntry => ({
    key: `o:${id}`,
    id,
    name,
    official: true,
    endpoint: '',
    isNew,
    patch: { modelId: id, contextLimitTokens: ctx, provider: { ...settings.provider, kind: 'quvera', endpoint: base, modelId: id } },
  });
  const announcedCtx = (id: string) => announced.find((m) => m.model_id === id)?.context_window;
  // "仅本地对话": the vendor's models would send the conversation to the cloud, so none is offered.
  const localOnly = settings.privacy.localOnly;
  const list: ModelEntry[] = localOnly
    ? []
    : OFFICIAL_MODELS.map((m) => official(m.id, m.name, announcedCtx(m.id) || m.capabilities.contextWindow, false));
  for (const m of localOnly ? [] : announced) {
    if (m.status !== 'active' && m.status !== 'gray') continue;
    if (OFFICIAL_MODELS.some((o) => o.id === m.model_id) || list.some((e) => e.id === m.model_id && e.official)) continue;
    const isNew = now - firstSeen(m.model_id, now) < NEW_FOR_MS;
    list.push(official(m.model_id, m.name || m.model_id, m.context_window || DEFAULT_CONTEXT_WINDOW, isNew));
  }
  const saved = settings.savedModels ?? [];
  for (const m of saved) {
    list.push({
      key: `s:${m.kind}:${m.endpoint}:${m.modelId}`,
      id: m.modelId,
      name: m.modelId,
      official: false,
      endpoint: m.endpoint,
      isNew: false,
      patch: {
        modelId: m.modelId,
        contextLimitTokens: m.ctx || DEFAULT_CONTEXT_WINDOW,
        provider: savedProvider(settings.provider, m),
      },
    });
  }
  const p = settings.provider;
  if (p.kind !== 'quvera' && p.modelId && !saved.some((m) => sameModel(m, p))) {
    list.push({
      key: `p:${p.kind}:${p.endpoint}:${p.modelId}`,
      id: p.modelId,
      name: p.modelId,
      official: false,
      endpoint: p.endpoint,
      isNew: false,
      patch: { modelId: p.modelId, contextLimitTokens: settings.contextLimitTokens, provider: p },
    });
  }
  return list;
}

export function currentModelName(settings: Settings): string {
  const id = activeModelId(settings);
  if (settings.provider.kind === 'quvera') {
    const m = OFFICIAL_MODELS.find((o) => o.id === id);
    if (m) return m.name;
  }
  return id || '未选择模型';
}
