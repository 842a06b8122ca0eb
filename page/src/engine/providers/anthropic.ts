// Anthropic-compatible messages streaming.
import { effortProfile } from './catalog';
import { joinUrl } from './openai';
import { readStream } from './streamReader';
import type { ChatMessage, ClientConfig, Extracted, Json, ModelClient, StreamCallbacks, StreamRequest, Usage } from './types';

function obj(value: unknown): Json | undefined {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Json) : undefined;
}

function count(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

export function extractMessageDelta(event: Json): Extracted {
  if (event.type === 'content_block_delta') {
    const delta = obj(event.delta);
    if (!delta) return {};
    if (delta.type === 'thinking_delta') return typeof delta.thinking === 'string' ? { reasoning: delta.thinking } : {};
    return typeof delta.text === 'string' ? { content: delta.text } : {};
  }
  if (event.type === 'message_delta') {
    const reason = obj(event.delta)?.stop_reason;
    return typeof reason === 'string' && reason ? { finishReason: reason } : {};
  }
  return {};
}

/** Each event sets only the counts it carries: input from the start, output and cache from the delta. */
export function extractMessageUsage(event: Json, previous: Usage | undefined): Usage | undefined {
  const base: Usage = previous ?? { inputTokens: 0, outputTokens: 0, reasoningTokens: 0, cachedTokens: 0 };
  if (event.type === 'message_start') {
    const input = count(obj(obj(event.message)?.usage)?.input_tokens);
    return input === undefined ? previous : { ...base, inputTokens: input };
  }
  if (event.type === 'message_delta') {
    const usage = obj(event.usage);
    if (!usage) return previous;
    const next = { ...base };
    const output = count(usage.output_tokens);
    const cached = count(usage.cache_read_input_tokens);
    if (output !== undefined) next.outputTokens = output;
    if (cached !== undefined) next.cachedTokens = cached;
    return next;
  }
  return previous;
}

function anthropicMessage(m: ChatMessage): Json {
  if (!m.images?.length) return { role: m.role, content: m.content };
  const pictures = m.images.map((i) => ({ type: 'image', source: { type: 'base64', media_type: i.mediaType, data: i.data } }));
  return { role: m.role, content: [...pictures, { type: 'text', text: m.content }] };
}

export function anthropicBody(config: ClientConfig, req: StreamRequest): Json {
  const profile = effortProfile(req.effort);
  const body: Json = { model: config.modelId };
  if (req.systemPrompt) body.system = req.systemPrompt;
  body.messages = req.messages.filter((m) => m.role !== 'system').map(anthropicMessage);
  body.stream = true;
  body.max_tokens = req.maxOutputTokens ?? profile.maxTokens;
  body.thinking = { type: 'enabled', budget_tokens: profile.thinkingBudget };
  return body;
}

export function createAnthropicClient(config: ClientConfig): ModelClient {
  return {
    config,
    stream(req: StreamRequest, callbacks: StreamCallbacks) {
      return readStream(
        {
          url: joinUrl(config.endpoint, '/messages'),
          headers: {
            'Content-Type': 'application/json',
            'x-api-key': config.apiKey,
            'anthropic-version': '2023-06-01',
          },
          body: JSON.stringify(anthropicBody(config, req)),
          timeoutMs: config.timeoutMs,
          signal: req.signal,
          extract: extractMessageDelta,
          usage: extractMessageUsage,
        },
        callbacks,
      );
    },
  };
}
