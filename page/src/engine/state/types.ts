// The application state: one immutable value, changed only by the reducer.
import type { TaskStatus } from './taskStatus';

export type ViewName = 'chat' | 'tasks' | 'projects' | 'agents' | 'plugins' | 'remote';
export type TraceKind = 'thought' | 'plan' | 'tool' | 'observation' | 'verification';

export interface TraceItem {
  kind: TraceKind;
  label: string;
  detail?: string;
  at: number;
}

export interface Artifact {
  path: string;
  name: string;
  size: number;
}

export interface Message {
  id: string;
  role: 'user' | 'assistant';
  text: string;
  createdAt: number;
  streaming: boolean;
  /** The program ended while this reply streamed; its text is what had arrived. */
  interrupted?: boolean;
  /** The task stopped at a spending limit; it can go on once the limit is raised. */
  spendStop?: SpendStop;
  reasoning?: string;
  trace?: TraceItem[];
  artifacts?: Artifact[];
  /** Earlier answers to the same question, oldest first, kept when the answer was regenerated. */
  versions?: MessageVersion[];
}

export type MessageVersion = Pick<Message, 'text' | 'createdAt' | 'reasoning' | 'trace' | 'artifacts'>;

export interface SpendStop {
  kind: 'fee' | 'tokens';
  tokens: number;
  feeCents: number;
  estimated: boolean;
  /** Length of the reply's text before the stop notice; continuing goes on from there. */
  shownLength: number;
  /** Tool calls the task had run: the continued task has done that work already. */
  toolCalls?: number;
}

/** A running task's spending so far, for the composer's footer. */
export interface TaskSpending {
  tokens: number;
  feeCents: number;
  estimated: boolean;
  /** Whether its model has a price (the fee limit applies). */
  priced: boolean;
}

export interface Conversation {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  messages: Message[];
  pinned?: boolean;
  pinnedAt?: number;
  archived?: boolean;
  contextTokens?: number;
  /** Who gave the title: a title the user chose is never replaced by a written one. */
  titleSource?: 'user' | 'model';
}

export interface TaskCard {
  id: string;
  title: string;
  state: TaskStatus | string;
  progress: number;
  agentRole?: string;
  cid?: string;
  createdAt: number;
  archived: boolean;
  pinned: boolean;
  pinnedAt?: number;
}

export interface PlanTask {
  id: string;
  title: string;
  dependsOn: string[];
  state: TaskStatus | string;
}

export interface TaskPlan {
  goal: string;
  tasks: PlanTask[];
}

export interface Preview {
  title: string;
  html: string | null;
  url: string | null;
  text: string | null;
  path: string | null;
  /** Of a file shown: its length when shown and when; its content is read again after a restart. */
  size?: number;
  at?: number;
}

export type Risk = 'low' | 'medium' | 'high' | 'critical';
/** "deny" refuses this one call; "always_deny" is the user's explicit choice to refuse from now on. */
export type PermissionDecision = 'allow_once' | 'always_allow' | 'deny' | 'always_deny';

/** What a tool call acts on: a file, a command, a web address or a named item. */
export type TargetKind = 'path' | 'command' | 'url' | 'name';

export interface CallTarget {
  kind: TargetKind;
  /** For a file the path as the tool will use it, relative paths already placed. */
  value: string;
  /** For a command, the folder it will run in. */
  folder?: string;
}

export interface PermissionRequest {
  id: string;
  tool: string;
  risk: Risk | string;
  /** The call's full arguments. */
  detail: string;
  target?: CallTarget;
  cid?: string;
  resolve: (decision: PermissionDecision) => void;
}

export interface AskQuestion {
  question: string;
  options: string[];
  allowCustom: boolean;
}

export interface AskAnswer {
  question: string;
  choice: string;
}

export interface AskRequest {
  id: string;
  questions: AskQuestion[];
  resolve: (answers: AskAnswer[]) => void;
}

export type ProviderKind = 'openai_compatible' | 'anthropic_compatible' | 'quvera';
export type ExecutionMode = 'chat' | 'request' | 'full_access';
export type ReasoningEffort = 'fast' | 'standard' | 'deep' | 'max';

export interface ProviderSettings {
  kind: ProviderKind;
  endpoint: string;
  modelId: string;
  timeoutSecs: number;
  /** Whether the model takes pictures; when unset, known families of seeing models do. */
  imageInput?: boolean;
  /** How tools are offered: natively ("auto" until the endpoint refuses them) or by text tag. */
  toolCalls?: ToolCallMode;
}

export type ToolCallMode = 'auto' | 'native' | 'text';

export interface SavedModel {
  kind: ProviderKind;
  endpoint: string;
  modelId: string;
  ctx?: number;
  /** Set in the model editor: "支持图片输入". */
  imageInput?: boolean;
  /** Set in the model editor: "工具调用方式". */
  toolCalls?: ToolCallMode;
}

export interface McpServer {
  name: string;
  /** Program of a server over its standard streams; empty for a server reached by `url`. */
  command: string;
  args: string[];
  /** A server of the web (Streamable HTTP). */
  url?: string;
  /** Plain environment variables (stdio) or request headers (HTTP). */
  env?: Record<string, string>;
  headers?: Record<string, string>;
  /** Names whose values live in the credential store under `mcpSecretKey`, never in settings. */
  secretEnv?: string[];
  secretHeaders?: string[];
  /** Tools the agent may not list or call. */
  disabledTools?: string[];
  /** Started when the program starts rather than on first use. */
  autoStart?: boolean;
}

export interface Settings {
  theme: 'system' | 'dark' | 'light';
  accent: string;
  executionMode: ExecutionMode;
  reasoningEffort: ReasoningEffort;
  modelId: string;
  contextLimitTokens: number;
  maxWaitMs: number;
  provider: ProviderSettings;
  /** Every vendor-service address is built from this one base URL. */
  vendorBaseUrl: string;
  workspacePath: string;
  privacy: { localOnly: boolean; cloudSync: boolean; telemetry: boolean; memorySync: boolean };
  systemPrompt: string;
  savedModels: SavedModel[];
  sandbox: boolean;
  mcpServers: McpServer[];
  persona: { communicationStyle: string; initiative: string; rigor: number; creativity: number };
  /** The most one task may cost, in yuan at the vendor's billed prices; null for no limit. */
  taskFeeLimitYuan: number | null;
  /** The most tokens one task may use; null for no limit. */
  taskTokenLimit: number | null;
  /** Every turn's permission requests go to the phone too, not only those of phone tasks. */
  approvalsOnPhone: boolean;
}

export interface UsageCounters {
  inputTokens: number;
  outputTokens: number;
  reasoningTokens: number;
  cachedTokens: number;
  feeCents: number;
  officialTokens: number;
}

export interface UsageLogEntry {
  t: number;
  model: string;
  tokens: number;
  feeCents: number;
}

interface Credits {
  weekly: number;
  used: number;
  plan: string;
  backendPoints?: number;
}

export interface AppState {
  view: ViewName | string;
  conversations: Conversation[];
  activeConversationId: string | null;
  tasks: TaskCard[];
  settings: Settings;
  inspectorOpen: boolean;
  paletteOpen: boolean;
  settingsOpen: boolean;
  generating: boolean;
  credits: Credits;
  contextTokens: number;
  usage: UsageCounters;
  usageLog: UsageLogEntry[];
  pendingPermission: PermissionRequest | null;
  permissionQueue: PermissionRequest[];
  pendingAsk: AskRequest | null;
  lastError: string | null;
  taskPlans: Record<string, TaskPlan>;
  taskPreview: Preview | null;
  runningConvs: Record<string, true>;
  /** Of each running conversation's task; dropped when its turn ends. */
  taskSpending: Record<string, TaskSpending>;
}

/** Where "始终允许" and the agent group are kept: the Page's local storage, or any store with the same two calls. */
export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}
