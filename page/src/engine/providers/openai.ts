// OpenAI-compatible chat completions, and the extraction it shares with the vendor stream.
import { effortProfile } from './catalog';
import { sendCorrected } from './correct';
import { modelLimits } from './limits';
import { firstChoice } from './meta';
import { readStream } from './streamReader';
import type {
  ChatMessage,
  ClientConfig,
  Extracted,
  Json,
  ModelClient,
  RequestAdjust,
  StreamCallbacks,
  StreamRequest,
  Usage,
} from './types';
import { wireToolName } from './types';

export function joinUrl(endpoint: string, path: string): string {
  return endpoint.replace(/\/+$/, '') + path;
}

function obj(value: unknown): Json | undefined {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Json) : undefined;
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

export function extractChatDelta(event: Json): Extracted {
  const choice = firstChoice(event);
  if (!choice) return {};
  const delta = obj(choice.delta);
  const out: Extracted = {};
  // A refusal is the model's answer: it is shown where the answer would have been.
  const content = [delta?.content, delta?.refusal].filter((v): v is string => typeof v === 'string' && v !== '').join('');
  if (content) out.content = content;
  // Routers (OpenRouter and others) name it "reasoning"; DeepSeek, Kimi and Qwen "reasoning_content".
  const reasoning = delta && (typeof delta.reasoning_content === 'string' ? delta.reasoning_content : delta.reasoning);
  if (typeof reasoning === 'string' && reasoning) out.reasoning = reasoning;
  if (typeof choice.finish_reason === 'string' && choice.finish_reason) out.finishReason = choice.finish_reason;
  if (Array.isArray(delta?.tool_calls)) {
    out.toolDeltas = [];
    for (const [i, raw] of delta.tool_calls.entries()) {
      const call = obj(raw);
      if (!call) continue;
      const fn = obj(call.function);
      out.toolDeltas.push({
        index: typeof call.index === 'number' ? call.index : i,
        ...(typeof call.id === 'string' && call.id ? { id: call.id } : {}),
        ...(typeof fn?.name === 'string' && fn.name ? { name: fn.name } : {}),
        ...(typeof fn?.arguments === 'string' && fn.arguments ? { args: fn.arguments } : {}),
      });
    }
  }
  return out;
}

export function extractChatUsage(event: Json, previous: Usage | undefined): Usage | undefined {
  // Moonshot puts it inside the last choice rather than beside the choices.
  const usage = obj(event.usage) ?? obj(firstChoice(event)?.usage);
  if (!usage) return previous;
  return {
    inputTokens: count(usage.prompt_tokens),
    outputTokens: count(usage.completion_tokens),
    reasoningTokens: count(obj(usage.completion_tokens_details)?.reasoning_tokens),
    cachedTokens: count(obj(usage.prompt_tokens_details)?.cached_tokens),
  };
}

/**
 * OpenAI reasoning models (o1, o3, o4-mini, gpt-5, ...): they take a reasoning effort and a
 * completion-token limit. Named by family exactly, after any router prefix ("openai/"), so a
 * "deepseek-reasoner" or a "gpt-4o" is not taken for one.
 */
function isReasoningFamily(modelId: string): boolean {
  const name = modelId.slice(modelId.lastIndexOf('/') + 1);
  return /^(o[134]|gpt-5)(?:[-.:_]|$)/i.test(name);
}

function openaiDefaults(modelId: string): RequestAdjust {
  const limit = modelLimits(modelId).maxOutput;
  return limit ? { maxOutput: limit } : {};
}

function openaiMessage(m: ChatMessage): Json {
  if (m.role === 'tool') return { role: 'tool', tool_call_id: m.toolCallId ?? '', content: m.content };
  if (m.toolCalls?.length) {
    return {
      role: 'assistant',
      content: m.content || null,
      tool_calls: m.toolCalls.map((c) => ({
        id: c.id,
        type: 'function',
        function: { name: wireToolName(c.name), arguments: c.arguments || '{}' },
      })),
    };
  }
  if (!m.images?.length) return { role: m.role, content: m.content };
  const parts = [
    { type: 'text', text: m.content },
    ...m.images.map((i) => ({ type: 'image_url', image_url: { url: `data:${i.mediaType};base64,${i.data}` } })),
  ];
  return { role: m.role, content: parts };
}

export function openaiBody(config: ClientConfig, req: StreamRequest, adjust = openaiDefaults(config.modelId)): Json {
  const profile = effortProfile(req.effort);
  const messages = (req.systemPrompt ? [{ role: 'system' as const, content: req.systemPrompt }, ...req.messages] : req.messages).map(
    openaiMessage,
  );
  const reasoning = isReasoningFamily(config.modelId);
  const body: Json = {
    model: config.modelId,
    messages,
    stream: true,
    stream_options: { include_usage: true },
  };
  // These families answer 400 to "max_tokens".
  body[reasoning ? 'max_completion_tokens' : 'max_tokens'] = Math.min(
    req.maxOutputTokens ?? profile.maxTokens,
    adjust.maxOutput ?? Infinity,
  );
  if (reasoning) body.reasoning_effort = profile.openaiEffort;
  if (req.tools?.length) {
    body.tools = req.tools.map((t) => ({
      type: 'function',
      function: { name: wireToolName(t.name), description: t.description, parameters: t.parameters },
    }));
  }
  if (/glm/i.test(config.modelId)) body.thinking = { type: req.effort === 'fast' ? 'disabled' : 'enabled' };
  return body;
}

export function createOpenAiClient(config: ClientConfig): ModelClient {
  return {
    config,
    stream(req: StreamRequest, callbacks: StreamCallbacks) {
      const headers: Record<string, string> = { 'Content-Type': 'application/json' };
      // A local server takes no key; an empty "Bearer " is refused by some of them.
      if (config.apiKey) headers.Authorization = `Bearer ${config.apiKey}`;
      if (req.idempotencyKey) headers['X-Idempotency-Key'] = req.idempotencyKey;
      const send = (adjust: RequestAdjust, cb: StreamCallbacks) =>
        readStream(
          {
            url: joinUrl(config.endpoint, '/chat/completions'),
            headers,
            body: JSON.stringify(openaiBody(config, req, adjust)),
            timeoutMs: config.timeoutMs,
            signal: req.signal,
            extract: extractChatDelta,
            usage: extractChatUsage,
          },
          cb,
        );
      return sendCorrected(openaiDefaults(config.modelId), send, callbacks);
    },
  };
}
