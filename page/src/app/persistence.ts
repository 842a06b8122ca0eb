// The state snapshot: written after the state has been quiet for a while, and repaired when it
// is read back so that a restored Page is always idle and complete.
import { defaultSettings, sameModel } from '../engine/state/settings';
import type { Store } from '../engine/state/store';
import type { AppState, Conversation, Message, SavedModel, Settings, TaskCard } from '../engine/state/types';
import { initialState } from '../engine/state/welcome';
import { readKey, STATE_KEY, writeKey } from './storage';

export const SNAPSHOT_DELAY_MS = 1200;
const DEFAULT_CONTEXT_LIMIT = 1000000;

type Json = Record<string, unknown>;

function isRecord(value: unknown): value is Json {
  return !!value && typeof value === 'object' && !Array.isArray(value);
}

class Unusable extends Error {}

function need(ok: boolean): void {
  if (!ok) throw new Unusable();
}

function restoreMessage(raw: unknown): Message {
  need(isRecord(raw));
  const m = raw as unknown as Message;
  return m.streaming ? { ...m, streaming: false } : m;
}

function restoreConversation(raw: unknown): Conversation {
  need(isRecord(raw) && Array.isArray((raw as Json).messages));
  const c = raw as unknown as Conversation;
  return { ...c, messages: c.messages.map(restoreMessage) };
}

function restoreTask(raw: unknown): TaskCard {
  need(isRecord(raw));
  const t = raw as unknown as TaskCard;
  return t.state === 'running' || t.state === 'queued' ? { ...t, state: 'failed' } : t;
}

function overlay<T extends object>(base: T, stored: unknown): T {
  if (stored === undefined) return base;
  need(isRecord(stored));
  return { ...base, ...(stored as Partial<T>) };
}

function restoreSettings(stored: unknown): Settings {
  const settings = overlay(defaultSettings(), stored);
  if (!Number.isFinite(settings.contextLimitTokens)) settings.contextLimitTokens = DEFAULT_CONTEXT_LIMIT;
  need(Array.isArray(settings.savedModels) && isRecord(settings.provider));
  const p = settings.provider;
  if (p.kind !== 'quvera' && typeof p.modelId === 'string' && p.modelId !== '') {
    const current: SavedModel = { kind: p.kind, endpoint: p.endpoint, modelId: p.modelId };
    if (!settings.savedModels.some((m) => isRecord(m) && sameModel(m, current))) {
      settings.savedModels = [current, ...settings.savedModels];
    }
  }
  return settings;
}

/** Builds the state from a stored snapshot text; anything unusable gives a fresh state. */
export function repairSnapshot(text: string | null, now: number = Date.now()): AppState {
  const fresh = initialState(now);
  if (text == null) return fresh;
  try {
    const stored: unknown = JSON.parse(text);
    need(isRecord(stored));
    const s = stored as Json;
    const state: AppState = { ...fresh, ...(s as Partial<AppState>), lastError: null };
    state.settings = restoreSettings(s.settings);
    need(Array.isArray(state.conversations) && Array.isArray(state.tasks));
    state.conversations = state.conversations.map(restoreConversation);
    state.tasks = state.tasks.map(restoreTask);
    state.runningConvs = {};
    state.generating = false;
    state.pendingPermission = null;
    state.permissionQueue = [];
    state.pendingAsk = null;
    state.usage = overlay(fresh.usage, s.usage);
    state.credits = overlay(fresh.credits, s.credits);
    if (typeof state.contextTokens !== 'number' || !Number.isFinite(state.contextTokens)) state.contextTokens = 0;
    if (!isRecord(state.taskPlans)) state.taskPlans = {};
    if (state.activeConversationId != null && typeof state.activeConversationId !== 'string') {
      state.activeConversationId = null;
    }
    return state;
  } catch {
    return initialState(now);
  }
}

export function restoreState(): AppState {
  return repairSnapshot(readKey(STATE_KEY));
}

export function writeSnapshot(state: AppState): void {
  try {
    writeKey(STATE_KEY, JSON.stringify(state));
  } catch {
    // Serialisation failed: the previous snapshot stays.
  }
}

/** Writes the snapshot once the store has been quiet for the delay. Returns the stop function. */
export function startSnapshotWriter(store: Store, delayMs = SNAPSHOT_DELAY_MS): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const unsubscribe = store.subscribe(() => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      writeSnapshot(store.getState());
    }, delayMs);
  });
  return () => {
    unsubscribe();
    if (timer) clearTimeout(timer);
  };
}
