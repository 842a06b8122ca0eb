// The engine's public surface for views and later engine parts.
export * from './state/types';
export * from './state/actions';
export * from './state/taskStatus';
export * from './state/helpers';
export * from './state/settings';
export { reducer } from './state/reducer';
export { createStore, type Store } from './state/store';
export { initialState, welcomeConversation, welcomeText, WELCOME_TEXT, WELCOME_TITLE } from './state/welcome';
export { osName, credentialStoreName, packageManagerName } from './platformText';
export { toast } from './events';
export { makeId } from './state/ids';
export { STOPPED_TEXT, cleanFinishedText } from './state/conversations';

export * from './providers/types';
export { EFFORTS, OFFICIAL_MODELS, officialModels, effortProfile } from './providers/catalog';
export {
  buildProvider,
  completeText,
  completeWithSystem,
  ensureProviderSetup,
  providerCredentialKey,
  ACCOUNT_TOKEN_KEY,
  missingKeyText,
  loginRequiredText,
} from './providers/build';

export type { SendOptions } from './turn/send';
export {
  createEngine,
  defaultEngine,
  runEngine,
  Engine,
  send,
  stop,
  stopFromControl,
  deleteConversation,
  archiveConversation,
  isConversationRunning,
  whenConversationIdle,
  listAlwaysAllowed,
  revokeAlwaysAllowed,
  waitingQuestionCount,
  phoneApprovals,
  type EngineDeps,
  type EngineEvents,
  type Clock,
} from './createEngine';
export { MAX_PARALLEL_TURNS } from './turn/registry';
export { resumeReply } from './turn/resume';
export { limitsOf, parseLimit, limitText, RAISE_AND_CONTINUE, FEE_LIMIT_TEXT, TOKEN_LIMIT_TEXT, type SpendLimitKind, type SpendLimits, type Spent } from './turn/spending';
export { selectHistory } from './turn/history';
export { parseToolCall, stripToolCalls, TOOL_CALL_EXAMPLE } from './turn/toolCall';
export { installEngineHooks, engineHooks, type EngineHooks, type PromptContext, type RunResult } from './turn/hooks';
export type { TurnEvent } from './turn/modelCall';
export { MODEL_CALL_EVENT } from './turn/modelCall';

export * from './tools/catalog';
export * from './tools/modes';
export * from './tools/executor';

export { PermissionGate, ALWAYS_ALLOW_STORAGE_KEY, gateKey, type KeyValueStorage } from './permissions/gate';
export { STOPPED_ANSWER, SKIPPED_CHOICE, normalizeQuestions } from './permissions/prompts';
export {
  PhoneApprovals,
  PHONE_ANSWERED_TEXT,
  phoneView,
  type ApprovalChannel,
  type Answerer,
  type PhoneApprovalView,
  type PhoneDecision,
} from './permissions/phoneApprovals';
export { toolNameZh, riskWordZh, TARGET_WORDS_ZH, TOOL_NAMES_ZH } from './tools/names';

export { plan, isLargeGoal, oneTaskPlan, plannerPrompt } from './planner/planner';
export { TaskScheduler } from './planner/scheduler';

export { toolExecutor } from './executor';
export {
  loadRounds,
  loadManual,
  manualEntries,
  addManual,
  updateManual,
  deleteManual,
  currentRound,
  isManualLoaded,
  manualState,
  subscribeManual,
  type ManualEntry,
} from './memory/store';
export {
  groupState,
  subscribeGroup,
  boardSummary,
  AGENT_GROUP_KEY,
  type AgentGroupState,
  type BoardItem,
  type GroupEvent,
  type Member,
} from './agents/group';
export { runRoundtable, runSelfOrganisedGroup, PERSONAS } from './agents/roundtable';
export { runSubAgent } from './agents/subagent';
export { composeSystemPrompt } from './prompt/systemPrompt';
export { installAgentParts, prepareTurns } from './wiring';
export { probeModel, explainFailure, type ProbeResult } from './providers/probe';
export { PROVIDER_PRESETS, presetFor, isLocalEndpoint, type ProviderPreset } from './providers/presets';
export { listModels, type ModelListResult } from './providers/modelList';
export { networkReasonZh } from './providers/errors';
export { mcpSecretKey, mcpServerIdentity, startMcpServers } from './executor/mcpTools';
export { startMcpQuestions } from './executor/mcpQuestions';
