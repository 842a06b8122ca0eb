// The state reducer: a pure function of (state, action). It never throws; an unknown action,
// an unknown id or a malformed payload leaves the state as it was.
import type { Action } from './actions';
import { reduceConversations } from './conversations';
import { DEFAULT_CONTEXT_WINDOW, MAX_SAVED_MODELS, sameModel, savedProvider } from './settings';
import type { AppState, SavedModel, TaskCard } from './types';

const MAX_USAGE_LOG = 400;
const MAX_PERMISSION_QUEUE = 50;

function num(value: unknown): number {
  const n = typeof value === 'number' ? value : Number(value);
  return Number.isFinite(n) ? n : 0;
}

function mapTask(state: AppState, id: string, fn: (t: TaskCard) => TaskCard | null): AppState {
  const i = state.tasks.findIndex((t) => t.id === id);
  if (i < 0) return state;
  const next = fn(state.tasks[i]);
  const tasks = state.tasks.slice();
  if (next) tasks[i] = next;
  else tasks.splice(i, 1);
  return { ...state, tasks };
}

function validModel(model: SavedModel | null | undefined): model is SavedModel {
  return !!model && typeof model === 'object' && !!model.modelId && !!model.endpoint;
}

function saveModel(state: AppState, model: SavedModel): AppState {
  const list = state.settings.savedModels ?? [];
  const at = list.findIndex((m) => sameModel(m, model));
  const savedModels = at >= 0 ? list.map((m, k) => (k === at ? { ...m, ...model } : m)) : [model, ...list].slice(0, MAX_SAVED_MODELS);
  return { ...state, settings: { ...state.settings, savedModels } };
}

function reduceOther(state: AppState, action: Action, now: number): AppState {
  switch (action.type) {
    case 'set_view':
      return { ...state, view: action.view };
    case 'task_plan_set': {
      if (!action.cid || !Array.isArray(action.tasks)) return state;
      const tasks = action.tasks.map((t) => ({
        id: String(t.id),
        title: String(t.title ?? ''),
        dependsOn: Array.isArray(t.dependsOn) ? t.dependsOn.map(String) : [],
        state: 'queued',
      }));
      return { ...state, taskPlans: { ...state.taskPlans, [action.cid]: { goal: String(action.goal ?? ''), tasks } } };
    }
    case 'task_plan_state': {
      const plan = action.cid ? state.taskPlans[action.cid] : undefined;
      if (!plan || !action.cid) return state;
      const tasks = plan.tasks.map((t) => (t.id === action.taskId ? { ...t, state: action.state } : t));
      return { ...state, taskPlans: { ...state.taskPlans, [action.cid]: { ...plan, tasks } } };
    }
    case 'task_preview_set':
      return {
        ...state,
        inspectorOpen: true,
        taskPreview: {
          title: String(action.title ?? ''),
          html: action.html ?? null,
          url: action.url ?? null,
          text: action.text ?? null,
          path: action.path ?? null,
        },
      };
    case 'task_preview_clear':
      return { ...state, taskPreview: null };
    case 'upsert_task': {
      const existing = state.tasks.some((t) => t.id === action.id);
      if (existing) {
        return mapTask(state, action.id, (t) => ({
          ...t,
          state: action.state,
          ...(action.progress !== undefined ? { progress: num(action.progress) } : {}),
          ...(action.cid !== undefined ? { cid: action.cid } : {}),
        }));
      }
      const card: TaskCard = {
        id: action.id,
        title: String(action.title ?? ''),
        state: action.state,
        progress: action.progress !== undefined ? num(action.progress) : 0,
        createdAt: now,
        archived: false,
        pinned: false,
      };
      if (action.agentRole !== undefined) card.agentRole = action.agentRole;
      if (action.cid !== undefined) card.cid = action.cid;
      return { ...state, tasks: [card, ...state.tasks] };
    }
    case 'set_task_state':
      return mapTask(state, action.id, (t) => ({ ...t, state: action.state }));
    case 'task_delete':
      return mapTask(state, action.id, () => null);
    case 'task_archive':
      return mapTask(state, action.id, (t) => ({ ...t, archived: !!action.archived }));
    case 'task_pin':
      return mapTask(state, action.id, (t) => {
        const next: TaskCard = { ...t, pinned: !!action.pinned };
        if (action.pinned) next.pinnedAt = now;
        else delete next.pinnedAt;
        return next;
      });
    case 'toggle_inspector':
      return { ...state, inspectorOpen: !state.inspectorOpen };
    case 'set_palette':
      return { ...state, paletteOpen: !!action.open };
    case 'set_settings':
      return { ...state, settingsOpen: !!action.open };
    case 'patch_settings':
      if (!action.patch || typeof action.patch !== 'object') return state;
      return { ...state, settings: { ...state.settings, ...action.patch } };
    case 'save_model':
      return validModel(action.model) ? saveModel(state, action.model) : state;
    case 'save_model_activate': {
      if (!validModel(action.model)) return state;
      const model = action.model;
      const saved = saveModel(state, model);
      return {
        ...saved,
        settings: {
          ...saved.settings,
          modelId: model.modelId,
          contextLimitTokens: model.ctx || DEFAULT_CONTEXT_WINDOW,
          provider: savedProvider(saved.settings.provider, model),
        },
      };
    }
    case 'remove_model': {
      if (!action.model) return state;
      const savedModels = (state.settings.savedModels ?? []).filter((m) => !sameModel(m, action.model));
      return { ...state, settings: { ...state.settings, savedModels } };
    }
    case 'usage_add': {
      const u = action.usage ?? {};
      const fee = num(action.feeCents);
      const tokens = action.tokens !== undefined ? num(action.tokens) : num(u.inputTokens) + num(u.outputTokens);
      const usageLog = action.model
        ? [...state.usageLog, { t: now, model: String(action.model), tokens, feeCents: fee }].slice(-MAX_USAGE_LOG)
        : state.usageLog;
      const c = state.usage;
      return {
        ...state,
        usageLog,
        usage: {
          inputTokens: c.inputTokens + num(u.inputTokens),
          outputTokens: c.outputTokens + num(u.outputTokens),
          reasoningTokens: c.reasoningTokens + num(u.reasoningTokens),
          cachedTokens: c.cachedTokens + num(u.cachedTokens),
          feeCents: c.feeCents + fee,
          officialTokens: c.officialTokens + (action.official ? tokens : 0),
        },
      };
    }
    case 'credits_backend':
      return { ...state, credits: { ...state.credits, backendPoints: num(action.points) } };
    case 'permission_request':
      if (!action.req) return { ...state, pendingPermission: null, permissionQueue: [] };
      if (!state.pendingPermission) return { ...state, pendingPermission: action.req };
      return {
        ...state,
        permissionQueue: [...state.permissionQueue.slice(-(MAX_PERMISSION_QUEUE - 1)), action.req],
      };
    case 'permission_settle': {
      if (state.pendingPermission?.id === action.id) {
        const [next = null, ...rest] = state.permissionQueue;
        return { ...state, pendingPermission: next, permissionQueue: rest };
      }
      const permissionQueue = state.permissionQueue.filter((r) => r.id !== action.id);
      return permissionQueue.length === state.permissionQueue.length ? state : { ...state, permissionQueue };
    }
    case 'permission_advance': {
      const [next = null, ...rest] = state.permissionQueue;
      return { ...state, pendingPermission: next, permissionQueue: rest };
    }
    case 'ask_user':
      return { ...state, pendingAsk: action.ask ?? null };
    case 'set_error':
      return { ...state, lastError: action.message ?? null };
    default:
      return state;
  }
}

export function reducer(state: AppState, action: Action, now: number = Date.now()): AppState {
  if (!action || typeof action !== 'object') return state;
  try {
    return reduceConversations(state, action, now) ?? reduceOther(state, action, now);
  } catch {
    return state;
  }
}
