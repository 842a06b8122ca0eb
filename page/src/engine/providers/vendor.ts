// The vendor service's own models over its "/api/ai/chat" stream.
import { effortProfile } from './catalog';
import { extractChatDelta, extractChatUsage, joinUrl } from './openai';
import { readStream } from './streamReader';
import type { ClientConfig, Json, ModelClient, ProviderError, StreamCallbacks, StreamRequest } from './types';

const MODEL_SELECTORS: Record<string, string> = {
  'norvel-2.5-abyss': 'abyss',
  'norvel-2.5-pulse': 'pulse',
  'norvel-2.1-pro': 'pro',
};

function vendorBody(config: ClientConfig, req: StreamRequest): Json {
  const messages = [
    ...(req.systemPrompt ? [{ role: 'system', content: req.systemPrompt }] : []),
    ...req.messages.map((m) => ({ role: m.role, content: m.content })),
  ];
  return {
    messages,
    stream: true,
    thinking: effortProfile(req.effort).vendorThinking,
    client: 'desktop',
    model_sel: MODEL_SELECTORS[config.modelId] ?? 'turbo',
  };
}

export function createVendorClient(config: ClientConfig): ModelClient {
  return {
    config,
    async stream(req: StreamRequest, callbacks: StreamCallbacks) {
      if (!config.apiKey) {
        const error: ProviderError = { kind: 'auth', message: '未登录 Quvera 账号（官方模型需先登录）', retryable: false };
        callbacks.onError?.(error);
        throw error;
      }
      const headers: Record<string, string> = {
        'Content-Type': 'application/json',
        Authorization: `Bearer ${config.apiKey}`,
      };
      if (req.idempotencyKey) headers['X-Idempotency-Key'] = req.idempotencyKey;
      return readStream(
        {
          url: joinUrl(config.endpoint, '/api/ai/chat'),
          headers,
          body: JSON.stringify(vendorBody(config, req)),
          timeoutMs: config.timeoutMs,
          signal: req.signal,
          extract: extractChatDelta,
          usage: extractChatUsage,
        },
        callbacks,
      );
    },
  };
}
