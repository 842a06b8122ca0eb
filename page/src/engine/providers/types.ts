// One streaming interface for every model endpoint.
import type { ProviderKind, ReasoningEffort } from '../state/types';

export type ProviderErrorKind =
  | 'quota'
  | 'auth'
  | 'rate_limit'
  | 'provider'
  | 'bad_request'
  | 'network'
  | 'timeout'
  | 'abort';

export interface ProviderError {
  kind: ProviderErrorKind;
  message: string;
  status?: number;
  retryable: boolean;
  code?: string;
  /** How long the service asked to be left alone (a 429's Retry-After). */
  retryAfterMs?: number;
  /** The service's own words for a refusal, kept for reading it (never shown as the message). */
  detail?: string;
}

/** A picture sent with a message to a model that sees. */
export interface ChatImage {
  mediaType: 'image/png' | 'image/jpeg';
  /** The file's bytes in base64. */
  data: string;
}

export interface ChatMessage {
  role: 'user' | 'assistant' | 'system';
  content: string;
  /** Only on a user message, and only for a model that takes pictures. */
  images?: ChatImage[];
}

/** Corrections learnt from a refused request, applied to the one retry. */
export interface RequestAdjust {
  /** The model's own output limit, as the refusal named it. */
  maxOutput?: number;
  thinking?: 'adaptive' | 'budget' | 'none';
}

export interface StreamRequest {
  systemPrompt?: string;
  messages: ChatMessage[];
  effort: ReasoningEffort;
  maxOutputTokens?: number;
  signal?: AbortSignal;
  idempotencyKey?: string;
}

export interface Usage {
  inputTokens: number;
  outputTokens: number;
  reasoningTokens: number;
  cachedTokens: number;
}

export interface StreamMeta {
  cacheRate?: number;
  balance?: number;
  fee?: number;
  tokens?: number;
  model?: string;
  thinkingRound?: number;
  notice?: string;
  tool?: { code: string; state: string; label: string };
}

export interface StreamResult {
  text: string;
  reasoningText: string;
  usage?: Usage;
  finishReason?: string;
  aborted: boolean;
}

export interface StreamCallbacks {
  onDelta?: (text: string) => void;
  onReasoningDelta?: (text: string) => void;
  onMeta?: (meta: StreamMeta) => void;
  onDone?: (result: StreamResult) => void;
  onError?: (error: ProviderError) => void;
}

export interface ClientConfig {
  kind: ProviderKind;
  endpoint: string;
  apiKey: string;
  modelId: string;
  timeoutMs: number;
}

export interface ModelClient {
  readonly config: ClientConfig;
  stream(request: StreamRequest, callbacks: StreamCallbacks): Promise<StreamResult>;
}

/** What one event payload contributed. */
export interface Extracted {
  content?: string;
  reasoning?: string;
  finishReason?: string;
}

export type Json = Record<string, unknown>;

export function isProviderError(value: unknown): value is ProviderError {
  return (
    !!value &&
    typeof value === 'object' &&
    typeof (value as ProviderError).kind === 'string' &&
    typeof (value as ProviderError).message === 'string' &&
    typeof (value as ProviderError).retryable === 'boolean'
  );
}
