// The providers most users come with: each preset fills the address, the protocol and a first
// list of models, so setting one up is a key and a click. The lists are starting points: the
// endpoint's own list replaces them once a key is in.
import type { ProviderKind } from '../state/types';

export interface ProviderPreset {
  id: string;
  name: string;
  kind: Exclude<ProviderKind, 'quvera'>;
  endpoint: string;
  models: readonly string[];
  /** A server on this computer that takes no key. */
  local?: boolean;
  /** Where the user gets a key, shown beside the key field. */
  keyPage?: string;
}

export const PROVIDER_PRESETS: readonly ProviderPreset[] = [
  { id: 'deepseek', name: 'DeepSeek', kind: 'openai_compatible', endpoint: 'https://api.deepseek.com/v1', models: ['deepseek-chat', 'deepseek-reasoner'], keyPage: 'platform.deepseek.com' },
  { id: 'qwen', name: '通义千问', kind: 'openai_compatible', endpoint: 'https://dashscope.aliyuncs.com/compatible-mode/v1', models: ['qwen-plus', 'qwen-max', 'qwen-turbo', 'qwen3-coder-plus'], keyPage: 'bailian.console.aliyun.com' },
  { id: 'kimi', name: 'Kimi', kind: 'openai_compatible', endpoint: 'https://api.moonshot.cn/v1', models: ['kimi-k2-0905-preview', 'kimi-k2-turbo-preview', 'kimi-latest', 'moonshot-v1-32k'], keyPage: 'platform.moonshot.cn' },
  { id: 'glm', name: '智谱 GLM', kind: 'openai_compatible', endpoint: 'https://open.bigmodel.cn/api/paas/v4', models: ['glm-4.6', 'glm-4.5-air', 'glm-4-flash'], keyPage: 'open.bigmodel.cn' },
  { id: 'doubao', name: '豆包', kind: 'openai_compatible', endpoint: 'https://ark.cn-beijing.volces.com/api/v3', models: ['doubao-seed-1-6-250615', 'doubao-seed-1-6-flash-250715', 'doubao-1-5-pro-32k-250115'], keyPage: 'console.volcengine.com/ark' },
  { id: 'siliconflow', name: '硅基流动', kind: 'openai_compatible', endpoint: 'https://api.siliconflow.cn/v1', models: ['deepseek-ai/DeepSeek-V3', 'Qwen/Qwen3-235B-A22B-Instruct-2507', 'moonshotai/Kimi-K2-Instruct'], keyPage: 'cloud.siliconflow.cn' },
  { id: 'openrouter', name: 'OpenRouter', kind: 'openai_compatible', endpoint: 'https://openrouter.ai/api/v1', models: ['anthropic/claude-sonnet-4.5', 'openai/gpt-4o', 'deepseek/deepseek-chat', 'moonshotai/kimi-k2'], keyPage: 'openrouter.ai/keys' },
  { id: 'openai', name: 'OpenAI', kind: 'openai_compatible', endpoint: 'https://api.openai.com/v1', models: ['gpt-4o', 'gpt-4o-mini', 'gpt-5', 'o4-mini'], keyPage: 'platform.openai.com' },
  { id: 'anthropic', name: 'Anthropic', kind: 'anthropic_compatible', endpoint: 'https://api.anthropic.com/v1', models: ['claude-sonnet-4-5', 'claude-opus-4-1', 'claude-haiku-4-5'], keyPage: 'console.anthropic.com' },
  { id: 'ollama', name: 'Ollama', kind: 'openai_compatible', endpoint: 'http://127.0.0.1:11434/v1', models: ['qwen3', 'llama3.1', 'deepseek-r1'], local: true },
  { id: 'lmstudio', name: 'LM Studio', kind: 'openai_compatible', endpoint: 'http://127.0.0.1:1234/v1', models: [], local: true },
];

function normalised(endpoint: string): string {
  return endpoint.trim().replace(/\/+$/, '').toLowerCase();
}

/** The preset whose address this is, if any. */
export function presetFor(kind: ProviderKind, endpoint: string): ProviderPreset | undefined {
  const target = normalised(endpoint);
  return PROVIDER_PRESETS.find((p) => p.kind === kind && normalised(p.endpoint) === target);
}

/**
 * A server on this computer (Ollama, LM Studio, llama.cpp, vLLM run locally) answers without a
 * key: its address is a loopback one. Names that merely look local elsewhere do not count.
 */
export function isLocalEndpoint(endpoint: string): boolean {
  let host: string;
  try {
    host = new URL(endpoint.trim()).hostname.toLowerCase();
  } catch {
    return false;
  }
  return host === 'localhost' || host === '[::1]' || host === '::1' || /^127(\.\d{1,3}){3}$/.test(host);
}
