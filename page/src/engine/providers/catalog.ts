// Reasoning-effort tables and the built-in official models.
import type { ReasoningEffort } from '../state/types';

export interface EffortProfile {
  maxTokens: number;
  openaiEffort: 'low' | 'medium' | 'high';
  thinkingBudget: number;
  vendorThinking: 'disabled' | 'enabled';
  label: string;
  note: string;
}

export const EFFORTS: Record<ReasoningEffort, EffortProfile> = {
  fast: {
    maxTokens: 4096,
    openaiEffort: 'low',
    thinkingBudget: 1024,
    vendorThinking: 'disabled',
    label: '思考 · 快速',
    note: '低延迟 · 简单任务',
  },
  standard: {
    maxTokens: 8192,
    openaiEffort: 'medium',
    thinkingBudget: 4096,
    vendorThinking: 'enabled',
    label: '思考 · 标准',
    note: '均衡 · 默认',
  },
  deep: {
    maxTokens: 16384,
    openaiEffort: 'high',
    thinkingBudget: 12288,
    vendorThinking: 'enabled',
    label: '思考 · 深度',
    note: '充分思考 · 复杂问题',
  },
  max: {
    maxTokens: 32768,
    openaiEffort: 'high',
    thinkingBudget: 24576,
    vendorThinking: 'enabled',
    label: '思考 · 最大',
    note: '最深推理 · 最高消耗',
  },
};

export function effortProfile(effort: string | undefined): EffortProfile {
  return EFFORTS[(effort as ReasoningEffort) in EFFORTS ? (effort as ReasoningEffort) : 'fast'];
}

interface ModelCapabilities {
  contextWindow: number;
  maxOutput: number;
  textInput: boolean;
  textOutput: boolean;
  imageInput: boolean;
  imageOutput: boolean;
  audioInput: boolean;
  audioOutput: boolean;
  videoInput: boolean;
  videoOutput: boolean;
  toolCalling: boolean;
  reasoning: boolean;
  reasoningEffort: boolean;
  promptCache: boolean;
  streaming: boolean;
  structuredOutput: boolean;
  contextCompression?: boolean;
  historyRetrieval?: boolean;
}

export interface OfficialModel {
  id: string;
  name: string;
  capabilities: ModelCapabilities;
}

function caps(contextWindow: number, extra: Partial<ModelCapabilities>): ModelCapabilities {
  return {
    contextWindow,
    maxOutput: 32768,
    textInput: true,
    textOutput: true,
    imageInput: false,
    imageOutput: false,
    audioInput: false,
    audioOutput: false,
    videoInput: false,
    videoOutput: false,
    toolCalling: true,
    reasoning: true,
    reasoningEffort: true,
    promptCache: false,
    streaming: true,
    structuredOutput: true,
    ...extra,
  };
}

export const OFFICIAL_MODELS: readonly OfficialModel[] = [
  { id: 'norvel-2.1-turbo', name: 'Norvel-2.1 Turbo', capabilities: caps(1000000, { reasoning: false }) },
  { id: 'norvel-2.1-pro', name: 'Norvel-2.1 Pro', capabilities: caps(1000000, {}) },
  {
    id: 'norvel-2.1-beta',
    name: 'Norvel-2.1 beta · 3.8M 上下文',
    capabilities: caps(3800000, { contextCompression: true, historyRetrieval: true }),
  },
];
