// The engine's public surface for views and later engine parts.
export * from './state/types';
export * from './state/actions';
export * from './state/taskStatus';
export * from './state/helpers';
export * from './state/settings';
export { createStore, type Store } from './state/store';
export { initialState } from './state/welcome';
export { osName, credentialStoreName } from './platformText';
export { toast } from './events';
export * from './providers/types';
export { EFFORTS, OFFICIAL_MODELS } from './providers/catalog';
export { providerCredentialKey, ACCOUNT_TOKEN_KEY } from './providers/build';

export type { SendOptions } from './turn/send';
export { createEngine, Engine } from './createEngine';
export { resumeReply } from './turn/resume';
export { regenerateReply } from './turn/regenerate';
export { titleFirstExchange } from './turn/title';
export { openOwnConversation } from './turn/ownConversation';
export { limitsOf, parseLimit, RAISE_AND_CONTINUE, type SpendLimitKind, type SpendLimits } from './spending';
export { selectHistory } from './turn/history';
export { MODEL_CALL_EVENT } from './turn/modelCall';

export * from './tools/catalog';
export * from './tools/modes';
export * from './tools/executor';

export { gateKey, type RememberedDecision, type RememberedKind } from './permissions/gate';
export {
  PhoneApprovals,
  type ApprovalChannel,
  type Answerer,
  type PhoneApprovalView,
  type PhoneDecision,
} from './permissions/phoneApprovals';
export { toolNameZh, riskWordZh, TARGET_WORDS_ZH, TOOL_NAMES_ZH } from './tools/names';

export { type ManualEntry } from './memory/store';
export { AGENT_GROUP_KEY, type BoardItem, type GroupEvent, type Member } from './agents/group';
export { runRoundtable, runSelfOrganisedGroup } from './roundtable';
export { installAgentParts, prepareTurns } from './wiring';
export { probeModel } from './providers/probe';
export { PROVIDER_PRESETS, presetFor, isLocalEndpoint, type ProviderPreset } from './providers/presets';
export { listModels } from './providers/modelList';
export { networkReasonZh } from './providers/errors';
export { mcpSecretKey, mcpServerIdentity, startMcpServers } from './executor/mcpTools';
export { startMcpQuestions } from './executor/mcpQuestions';
export * from './schedules/rules';
export { RunJournal, type JournalStore } from './schedules/journal';
export { scheduleRequest } from './schedules/phrase';
