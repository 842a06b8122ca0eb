// One streaming interface for every model endpoint.
import type { ProviderKind, ReasoningEffort } from '../state/types';

export type ProviderErrorKind = 'quota' | 'auth' | 'rate_limit' | 'provider' | 'bad_request' | 'network' | 'timeout' | 'abort';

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

/** A call the model made in the protocol's own form; its name is the catalogue's. */
export interface NativeCall {
  id: string;
  name: string;
  /** The arguments as the model wrote them: a JSON object's text. */
  arguments: string;
}

/** A tool offered natively: its catalogue name and the JSON Schema of its arguments. */
export interface WireTool {
  name: string;
  description: string;
  parameters: Record<string, unknown>;
}

export interface ChatMessage {
  role: 'user' | 'assistant' | 'system' | 'tool';
  content: string;
  /** Only on a user or tool message, and only for a model that takes pictures. */
  images?: ChatImage[];
  /** On an assistant message: the native calls it made. */
  toolCalls?: NativeCall[];
  /** On a tool message: the call it answers. */
  toolCallId?: string;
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
  /** Offered as native tools; absent, the model gets none (the text-tag protocol). */
  tools?: WireTool[];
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
  /** Native calls the reply made, in order. */
  toolCalls?: NativeCall[];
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
  /** Pieces of native calls, each placed by the call's index in the reply. */
  toolDeltas?: ToolDelta[];
}

interface ToolDelta {
  index: number;
  id?: string;
  name?: string;
  args?: string;
}

/**
 * The catalogue's names have dots, which neither protocol takes in a function name; a hyphen,
 * which no catalogue name has, stands for one so the name reads back unchanged.
 */
export function wireToolName(name: string): string {
  return name.replace(/\./g, '-').slice(0, 64);
}

export function catalogueName(wire: string): string {
  return wire.replace(/-/g, '.');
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
