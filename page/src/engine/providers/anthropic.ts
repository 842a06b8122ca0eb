// Anthropic-compatible messages streaming.
import { effortProfile } from './catalog';
import { sendCorrected } from './correct';
import { MIN_THINKING_BUDGET, modelLimits } from './limits';
import { joinUrl } from './openai';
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

function obj(value: unknown): Json | undefined {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Json) : undefined;
}

function count(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

function extractMessageDelta(event: Json): Extracted {
  const index = typeof event.index === 'number' ? event.index : 0;
  if (event.type === 'content_block_start') {
    const block = obj(event.content_block);
    if (block?.type !== 'tool_use') return {};
    return { toolDeltas: [{ index, ...(typeof block.id === 'string' ? { id: block.id } : {}), name: String(block.name ?? '') }] };
  }
  if (event.type === 'content_block_delta') {
    const delta = obj(event.delta);
    if (!delta) return {};
    if (delta.type === 'thinking_delta') return typeof delta.thinking === 'string' ? { reasoning: delta.thinking } : {};
    if (delta.type === 'input_json_delta')
      return typeof delta.partial_json === 'string' ? { toolDeltas: [{ index, args: delta.partial_json }] } : {};
    return typeof delta.text === 'string' ? { content: delta.text } : {};
  }
  if (event.type === 'message_delta') {
    const reason = obj(event.delta)?.stop_reason;
    if (reason === 'refusal') return { finishReason: reason, content: REFUSAL_NOTE };
    return typeof reason === 'string' && reason ? { finishReason: reason } : {};
  }
  return {};
}

/** A refusal carries no words of its own: without this the reply would end empty, or mid-sentence. */
const REFUSAL_NOTE = '（模型出于安全策略拒绝了这个请求）';

/**
 * Each event sets only the counts it carries: input from the start, output and cache from the
 * delta. The delta's input count, when it has one, is the final figure and replaces the start's.
 */
function extractMessageUsage(event: Json, previous: Usage | undefined): Usage | undefined {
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
    const input = count(usage.input_tokens);
    if (input !== undefined && input > 0) next.inputTokens = input;
    if (output !== undefined) next.outputTokens = output;
    if (cached !== undefined) next.cachedTokens = cached;
    return next;
  }
  return previous;
}

/** What the model's family is known to take, before any refusal has said otherwise. */
function anthropicDefaults(modelId: string): RequestAdjust {
  const limits = modelLimits(modelId);
  return { thinking: limits.thinking, ...(limits.maxOutput ? { maxOutput: limits.maxOutput } : {}) };
}

function parsedInput(text: string): Json {
  try {
    const value: unknown = JSON.parse(text || '{}');
    return obj(value) ?? {};
  } catch {
    return {};
  }
}

function pictures(m: ChatMessage): Json[] {
  return (m.images ?? []).map((i) => ({ type: 'image', source: { type: 'base64', media_type: i.mediaType, data: i.data } }));
}

function anthropicMessage(m: ChatMessage): Json {
  if (m.role === 'tool') {
    const content = m.images?.length ? [...pictures(m), { type: 'text', text: m.content }] : m.content;
    return { role: 'user', content: [{ type: 'tool_result', tool_use_id: m.toolCallId ?? '', content }] };
  }
  if (m.toolCalls?.length) {
    const uses = m.toolCalls.map((c) => ({ type: 'tool_use', id: c.id, name: wireToolName(c.name), input: parsedInput(c.arguments) }));
    return { role: 'assistant', content: [...(m.content ? [{ type: 'text', text: m.content }] : []), ...uses] };
  }
  if (!m.images?.length) return { role: m.role, content: m.content };
  return { role: m.role, content: [...pictures(m), { type: 'text', text: m.content }] };
}

/** Results of one reply's calls and the note after them go back as one user message of blocks. */
function mergeUsers(messages: Json[]): Json[] {
  const out: Json[] = [];
  const blocks = (content: unknown): Json[] => (Array.isArray(content) ? (content as Json[]) : [{ type: 'text', text: String(content) }]);
  for (const m of messages) {
    const last = out[out.length - 1];
    const joinable = (x: Json) => Array.isArray(x.content) && (x.content as Json[]).some((b) => b.type === 'tool_result');
    if (last && last.role === 'user' && m.role === 'user' && (joinable(last) || joinable(m))) {
      out[out.length - 1] = { role: 'user', content: [...blocks(last.content), ...blocks(m.content)] };
    } else out.push(m);
  }
  return out;
}

export function anthropicBody(config: ClientConfig, req: StreamRequest, adjust = anthropicDefaults(config.modelId)): Json {
  const profile = effortProfile(req.effort);
  const body: Json = { model: config.modelId };
  if (req.systemPrompt) body.system = req.systemPrompt;
  body.messages = mergeUsers(req.messages.filter((m) => m.role !== 'system').map(anthropicMessage));
  if (req.tools?.length) {
    body.tools = req.tools.map((t) => ({ name: wireToolName(t.name), description: t.description, input_schema: t.parameters }));
  }
  body.stream = true;
  const asked = req.maxOutputTokens ?? profile.maxTokens;
  const cap = adjust.maxOutput ?? Infinity;
  if (adjust.thinking === 'budget') {
    // The budget is spent inside max_tokens, which must exceed it: the answer keeps the room
    // it asked for on top of the thinking, as far as the model's own limit allows.
    let maxTokens = Math.min(asked <= profile.thinkingBudget ? asked + profile.thinkingBudget : asked, cap);
    let budget = profile.thinkingBudget;
    if (budget >= maxTokens) budget = Math.floor(maxTokens / 2);
    if (budget < MIN_THINKING_BUDGET) maxTokens = Math.min(asked, cap);
    body.max_tokens = maxTokens;
    if (budget >= MIN_THINKING_BUDGET) body.thinking = { type: 'enabled', budget_tokens: budget };
  } else {
    body.max_tokens = Math.min(asked, cap);
    if (adjust.thinking === 'adaptive') body.thinking = { type: 'adaptive' };
  }
  return body;
}

export function createAnthropicClient(config: ClientConfig): ModelClient {
  return {
    config,
    stream(req: StreamRequest, callbacks: StreamCallbacks) {
      const send = (adjust: RequestAdjust, cb: StreamCallbacks) =>
        readStream(
          {
            url: joinUrl(config.endpoint, '/messages'),
            headers: {
              'Content-Type': 'application/json',
              'x-api-key': config.apiKey,
              'anthropic-version': '2023-06-01',
            },
            body: JSON.stringify(anthropicBody(config, req, adjust)),
            timeoutMs: config.timeoutMs,
            signal: req.signal,
            extract: extractMessageDelta,
            usage: extractMessageUsage,
          },
          cb,
        );
      return sendCorrected(anthropicDefaults(config.modelId), send, callbacks);
    },
  };
}
