// Reading the snapshot back, field by field and conversation by conversation: a damaged part
// takes its default or is left out alone, so one bad value never costs the rest of the history.
import {
  defaultSettings,
  initialState,
  sameModel,
  type AppState,
  type Conversation,
  type Message,
  type PlanTask,
  type Preview,
  type SavedModel,
  type Settings,
  type TaskCard,
  type TaskPlan,
  type TraceItem,
  type Artifact,
} from '../../engine';

const DEFAULT_CONTEXT_LIMIT = 1000000;
const NULLABLE = ['activeConversationId', 'taskPreview', 'pendingPermission', 'pendingAsk', 'lastError'];

type Json = Record<string, unknown>;

export interface Restored {
  state: AppState;
  /** What could not be used, in words for the user; empty when the snapshot was whole. */
  problems: string[];
}

function isRecord(value: unknown): value is Json {
  return !!value && typeof value === 'object' && !Array.isArray(value);
}

function kindOf(value: unknown): string {
  if (value === null) return 'null';
  return Array.isArray(value) ? 'array' : typeof value;
}

function finite(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

/**
 * Overlays the stored fields whose kind matches the default's; names the fields that did not.
 * A field whose default is null, or one named in `nullable` holding null, is taken as stored.
 */
function overlayFields<T extends object>(base: T, stored: unknown, bad: (key: string) => void, nullable: readonly string[] = []): T {
  if (stored === undefined) return base;
  if (!isRecord(stored)) {
    bad('');
    return base;
  }
  const out = { ...base } as Json;
  for (const [key, value] of Object.entries(stored)) {
    const fallback = (base as Json)[key];
    if (fallback === undefined || fallback === null || value === undefined) out[key] = value;
    else if (kindOf(fallback) === kindOf(value) || (value === null && nullable.includes(key))) out[key] = value;
    else bad(key);
  }
  return out as T;
}

function validModel(value: unknown): value is SavedModel {
  return isRecord(value) && typeof value.kind === 'string' && typeof value.endpoint === 'string' && typeof value.modelId === 'string';
}

// The names the settings pages give these fields, so the notice speaks the user's words.
const SETTING_NAMES: Record<string, string> = {
  theme: '主题',
  accent: '强调色',
  executionMode: '执行模式',
  reasoningEffort: '思考强度',
  modelId: '当前模型',
  contextLimitTokens: '上下文上限',
  maxWaitMs: '最长等待时间',
  provider: '模型服务',
  vendorBaseUrl: '服务地址',
  workspacePath: '工作目录',
  privacy: '隐私',
  systemPrompt: '系统提示词',
  savedModels: '已保存的模型',
  sandbox: '沙箱',
  mcpServers: 'MCP 服务器',
  persona: '个性',
  taskFeeLimitYuan: '单任务花费上限',
  taskTokenLimit: '单任务 Token 上限',
  approvalsOnPhone: '在手机上审批所有任务的授权请求',
};

function restoreSettings(stored: unknown, problems: string[]): Settings {
  const defaults = defaultSettings();
  const bad = (key: string) => {
    const [head, field] = key.split('.');
    const name = (SETTING_NAMES[head] ?? head) + (field ? ` · ${field}` : '');
    problems.push(key ? `设置项「${name}」已恢复默认` : '设置已恢复默认');
  };
  // JSON writes NaN as null; the limit alone of these numbers comes back as its default quietly.
  const raw = isRecord(stored) && stored.contextLimitTokens === null ? { ...stored, contextLimitTokens: undefined } : stored;
  const settings = overlayFields(defaults, raw, bad);
  if (!finite(settings.contextLimitTokens)) settings.contextLimitTokens = DEFAULT_CONTEXT_LIMIT;
  for (const key of ['privacy', 'persona'] as const) {
    settings[key] = overlayFields(defaults[key], settings[key], (k) => bad(k ? `${key}.${k}` : key)) as never;
  }
  if (!validModel(settings.provider) || !finite(settings.provider.timeoutSecs)) {
    if (settings.provider !== defaults.provider) bad('provider');
    settings.provider = defaults.provider;
  }
  const models = settings.savedModels.filter(validModel);
  if (models.length !== settings.savedModels.length) bad('savedModels');
  settings.savedModels = models;
  // A limit is a positive number or none; anything else would stop every task or none silently.
  for (const key of ['taskFeeLimitYuan', 'taskTokenLimit'] as const) {
    const v: unknown = settings[key];
    if (v !== null && !(finite(v) && v > 0)) {
      bad(key);
      settings[key] = null;
    }
  }
  const servers = settings.mcpServers.filter(
    (m) => isRecord(m) && typeof m.name === 'string' && typeof m.command === 'string' && Array.isArray(m.args),
  );
  if (servers.length !== settings.mcpServers.length) bad('mcpServers');
  settings.mcpServers = servers;

  // The model the user last used always appears in the model lists.
  const p = settings.provider;
  if (p.kind !== 'quvera' && p.modelId !== '') {
    const current: SavedModel = { kind: p.kind, endpoint: p.endpoint, modelId: p.modelId };
    if (!settings.savedModels.some((m) => sameModel(m, current))) settings.savedModels = [current, ...settings.savedModels];
  }
  return settings;
}

/** A damaged record of a limit stop would continue the task from the wrong text or spending. */
function validSpendStop(stop: unknown, text: string): boolean {
  if (!isRecord(stop) || (stop.kind !== 'fee' && stop.kind !== 'tokens')) return false;
  const { tokens, feeCents, shownLength, toolCalls } = stop;
  if (toolCalls !== undefined && !(finite(toolCalls) && toolCalls >= 0)) return false;
  return (
    finite(tokens) &&
    tokens >= 0 &&
    finite(feeCents) &&
    feeCents >= 0 &&
    finite(shownLength) &&
    shownLength >= 0 &&
    shownLength <= text.length
  );
}

function restoreTraceItem(raw: unknown): TraceItem | null {
  if (!isRecord(raw) || typeof raw.kind !== 'string' || typeof raw.label !== 'string') return null;
  const item: TraceItem = { kind: raw.kind as TraceItem['kind'], label: raw.label, at: finite(raw.at) ? raw.at : 0 };
  if (typeof raw.detail === 'string') item.detail = raw.detail;
  return item;
}

function restoreArtifact(raw: unknown): Artifact | null {
  if (!isRecord(raw) || typeof raw.path !== 'string' || typeof raw.name !== 'string') return null;
  return { path: raw.path, name: raw.name, size: finite(raw.size) ? raw.size : 0 };
}

/** The entries of a list that can be drawn; `dropped` counts the rest, a list that is none included. */
function entriesOf<T>(value: unknown, restore: (raw: unknown) => T | null, dropped: () => void): T[] | undefined {
  if (value === undefined) return undefined;
  if (!Array.isArray(value)) {
    dropped();
    return undefined;
  }
  const kept = value.map(restore).filter((v): v is T => v !== null);
  if (kept.length !== value.length) dropped();
  return kept;
}

function restoreMessage(raw: unknown, damaged: () => void): Message | null {
  if (!isRecord(raw) || typeof raw.text !== 'string' || (raw.role !== 'user' && raw.role !== 'assistant')) return null;
  const m = { ...(raw as unknown as Message) };
  // A trace or artifact entry that is not a record stops the whole window from drawing.
  const trace = entriesOf(raw.trace, restoreTraceItem, damaged);
  if (trace) m.trace = trace;
  else delete m.trace;
  const artifacts = entriesOf(raw.artifacts, restoreArtifact, damaged);
  if (artifacts) m.artifacts = artifacts;
  else delete m.artifacts;
  if (m.reasoning !== undefined && typeof m.reasoning !== 'string') delete m.reasoning;
  if (m.spendStop !== undefined && !validSpendStop(m.spendStop, m.text)) delete m.spendStop;
  if (m.streaming) {
    // The program ended while this reply streamed: what arrived stays, marked so it can be resumed.
    m.streaming = false;
    if (m.role === 'assistant') m.interrupted = true;
  }
  return m;
}

function conversationName(raw: unknown, index: number): string {
  const title = isRecord(raw) && typeof raw.title === 'string' && raw.title ? raw.title.slice(0, 24) : '';
  return title ? `会话「${title}」` : `第 ${index + 1} 个会话`;
}

function restoreConversation(raw: unknown, index: number, problems: string[]): Conversation | null {
  if (!isRecord(raw) || typeof raw.id !== 'string' || !Array.isArray(raw.messages)) {
    problems.push(`${conversationName(raw, index)}无法读取，已略过`);
    return null;
  }
  let damaged = false;
  const messages = raw.messages.map((m) => restoreMessage(m, () => (damaged = true))).filter((m): m is Message => m !== null);
  if (messages.length !== raw.messages.length) {
    problems.push(`${conversationName(raw, index)}中有 ${raw.messages.length - messages.length} 条消息无法读取，已略过`);
  }
  if (damaged) problems.push(`${conversationName(raw, index)}中部分执行过程或产出文件记录无法读取，已略过`);
  const c = raw as unknown as Conversation;
  return { ...c, title: typeof c.title === 'string' ? c.title : '新任务', messages };
}

function restoreTask(raw: unknown): TaskCard | null {
  if (!isRecord(raw) || typeof raw.id !== 'string') return null;
  const t = raw as unknown as TaskCard;
  return t.state === 'running' || t.state === 'queued' ? { ...t, state: 'failed' } : t;
}

function restorePlanTask(raw: unknown, damaged: () => void): PlanTask | null {
  if (!isRecord(raw) || typeof raw.id !== 'string' || typeof raw.title !== 'string') return null;
  const deps = Array.isArray(raw.dependsOn) ? raw.dependsOn : [];
  const dependsOn = deps.filter((d): d is string => typeof d === 'string');
  if (!Array.isArray(raw.dependsOn) || dependsOn.length !== deps.length) damaged();
  return { id: raw.id, title: raw.title, dependsOn, state: typeof raw.state === 'string' ? raw.state : 'queued' };
}

/** The plans that can be drawn and scheduled; a plan or step of the wrong shape is left out. */
function restorePlans(value: unknown, damaged: () => void): Record<string, TaskPlan> {
  const plans: Record<string, TaskPlan> = {};
  if (value === undefined) return plans;
  let bad = !isRecord(value);
  const mark = () => (bad = true);
  for (const [cid, raw] of Object.entries(isRecord(value) ? value : {})) {
    if (!isRecord(raw) || typeof raw.goal !== 'string' || !Array.isArray(raw.tasks)) {
      mark();
      continue;
    }
    const tasks = raw.tasks.map((t) => restorePlanTask(t, mark)).filter((t): t is PlanTask => t !== null);
    if (tasks.length !== raw.tasks.length) mark();
    plans[cid] = { goal: raw.goal, tasks };
  }
  if (bad) damaged();
  return plans;
}

function restorePreview(raw: unknown): Preview | null {
  if (!isRecord(raw) || typeof raw.title !== 'string') return null;
  const text = (v: unknown) => (typeof v === 'string' ? v : null);
  const preview: Preview = { title: raw.title, html: text(raw.html), url: text(raw.url), text: text(raw.text), path: text(raw.path) };
  if (finite(raw.size)) preview.size = raw.size;
  if (finite(raw.at)) preview.at = raw.at;
  return preview;
}

/** A list field: entries that fail `keep` are left out, and counted when there were any. */
function listOf<T>(value: unknown, fallback: T[], restore: (raw: unknown, index: number) => T | null, bad: () => void): T[] {
  if (value === undefined) return fallback;
  if (!Array.isArray(value)) {
    bad();
    return fallback;
  }
  const kept = value.map(restore).filter((v): v is T => v !== null);
  if (kept.length !== value.length) bad();
  return kept;
}

/** Builds the state from a stored snapshot text, repairing what it can and naming what it could not. */
export function restoreSnapshot(text: string | null, now: number = Date.now()): Restored {
  if (text == null) return { state: initialState(now), problems: [] };
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return { state: initialState(now), problems: ['保存的数据无法解析，已从欢迎会话重新开始'] };
  }
  return restoreStored(stored, now);
}

/** The state from a stored value already parsed (the snapshot, or what the history store holds). */
export function restoreStored(stored: unknown, now: number = Date.now()): Restored {
  const fresh = initialState(now);
  if (!isRecord(stored)) return { state: fresh, problems: ['保存的数据无法解析，已从欢迎会话重新开始'] };

  const problems: string[] = [];
  // The context estimate is only an estimate: anything but a number starts it again at 0, quietly.
  const s: Json = finite(stored.contextTokens) ? stored : { ...stored, contextTokens: 0 };
  const state = overlayFields(fresh, s, (key) => problems.push(`「${key}」已恢复默认`), NULLABLE);
  state.lastError = null;
  state.settings = restoreSettings(s.settings, problems);
  if (Array.isArray(s.conversations)) {
    const kept = s.conversations.map((raw, i) => restoreConversation(raw, i, problems)).filter((c): c is Conversation => c !== null);
    // Nothing usable left of a list that had entries: the welcome conversation, not an empty window.
    state.conversations = kept.length > 0 || s.conversations.length === 0 ? kept : fresh.conversations;
  }
  state.tasks = listOf(s.tasks, fresh.tasks, restoreTask, () => problems.push('部分任务卡片无法读取，已略过'));
  state.usageLog = listOf(
    s.usageLog,
    fresh.usageLog,
    (e) => (isRecord(e) ? (e as never) : null),
    () => problems.push('部分用量记录无法读取，已略过'),
  );

  // A restored Page is idle: nothing that was running or waiting for the user survives.
  state.runningConvs = {};
  state.taskSpending = {};
  state.generating = false;
  state.pendingPermission = null;
  state.permissionQueue = [];
  state.pendingAsk = null;
  state.paletteOpen = false;

  const counters = (name: string) => (k: string) => problems.push(`${name}记录${k ? `「${k}」` : ''}已恢复默认`);
  state.usage = overlayFields(fresh.usage, s.usage, counters('用量'));
  state.credits = overlayFields(fresh.credits, s.credits, counters('额度'));
  state.taskPlans = restorePlans(state.taskPlans, () => problems.push('部分任务计划无法读取，已略过'));
  state.taskPreview = restorePreview(s.taskPreview);
  if (state.activeConversationId !== null && !state.conversations.some((c) => c.id === state.activeConversationId)) {
    state.activeConversationId = state.conversations[0]?.id ?? null;
  }
  return { state, problems };
}

/** The state from a stored snapshot text; anything unusable takes its default. */
export function repairSnapshot(text: string | null, now: number = Date.now()): AppState {
  return restoreSnapshot(text, now).state;
}
