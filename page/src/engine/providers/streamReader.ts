// The shared stream reader: one POST, an SSE body, a two-limit watchdog, and every failure
// classified into a provider error.
import { platformFetch } from '../../host/platformFetch';
import { classifyException, classifyHttp, classifyStreamError } from './errors';
import { extractMeta } from './meta';
import { SseDecoder } from './sse';
import {
  catalogueName,
  isProviderError,
  type Extracted,
  type Json,
  type ProviderError,
  type StreamCallbacks,
  type StreamResult,
  type Usage,
} from './types';

const IDLE_LIMIT_MS = 90_000;
/** A reply that grows past this many characters is cut off: no real answer is that long. */
const MAX_STREAM_CHARS = 32 * 1024 * 1024;

export type FetchLike = (url: string, init: RequestInit) => Promise<Response>;
export type LogHook = (line: string) => void;

let transport: FetchLike = platformFetch;
let logHook: LogHook = () => {};

/** Connects diagnostics and the HTTP transport (done once by the engine's set-up). */
export function configureStreamReader(options: { log?: LogHook; fetch?: FetchLike }): void {
  if (options.log) logHook = options.log;
  if (options.fetch) transport = options.fetch;
}

function log(line: string): void {
  try {
    logHook(line);
  } catch {
    // Diagnostics never disturb a stream.
  }
}

export interface WireRequest {
  url: string;
  headers: Record<string, string>;
  body: string;
  timeoutMs: number;
  signal?: AbortSignal;
  /** Content, reasoning and finish reason of one event. */
  extract(event: Json): Extracted;
  /** The stream's usage after this event (the previous value when the event carries none). */
  usage(event: Json, previous: Usage | undefined): Usage | undefined;
}

function settleError(error: ProviderError, callbacks: StreamCallbacks): ProviderError {
  try {
    callbacks.onError?.(error);
  } catch {
    // A throwing callback must not replace the error the caller gets.
  }
  return error;
}

function emit<T>(fn: ((value: T) => void) | undefined, value: T): void {
  if (fn) fn(value);
}

export async function readStream(req: WireRequest, callbacks: StreamCallbacks): Promise<StreamResult> {
  const internal = new AbortController();
  const caller = req.signal;
  const onCallerAbort = () => internal.abort();
  if (caller?.aborted) internal.abort();
  else caller?.addEventListener('abort', onCallerAbort);

  let fired: 'first' | 'idle' | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const arm = (ms: number, which: 'first' | 'idle') => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      fired = which;
      internal.abort();
    }, ms);
  };
  const idleMs = req.timeoutMs > 0 ? Math.min(req.timeoutMs, IDLE_LIMIT_MS) : IDLE_LIMIT_MS;
  if (req.timeoutMs > 0) arm(req.timeoutMs, 'first');

  let text = '';
  let reasoningText = '';
  let usage: Usage | undefined;
  let finishReason: string | undefined;
  let chunks = 0;
  // Native calls by their index in the reply; the arguments arrive in pieces.
  const calls = new Map<number, { id: string; name: string; arguments: string }>();
  const toolCalls = () =>
    calls.size === 0
      ? {}
      : {
          toolCalls: [...calls.entries()]
            .sort(([a], [b]) => a - b)
            .map(([i, c]) => ({ id: c.id || `call_${i}`, name: catalogueName(c.name), arguments: c.arguments })),
        };
  let callChars = 0;

  try {
    log(`sse -> ${req.url} bodyLen=${req.body.length} timeout=${req.timeoutMs}`);
    const res = await transport(req.url, {
      method: 'POST',
      headers: req.headers,
      body: req.body,
      signal: internal.signal,
    });
    log(`sse <- ${res.status} ct=${res.headers.get('content-type') ?? '?'}`);
    if (res.status < 200 || res.status > 299) {
      let body = '';
      try {
        body = await res.text();
      } catch {
        body = '';
      }
      throw classifyHttp(res.status, body, res.headers.get('retry-after'));
    }
    if (!res.body) throw { kind: 'provider', message: '响应无内容流', retryable: true, status: res.status } satisfies ProviderError;

    const decoder = new SseDecoder();
    const reader = res.body.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      arm(idleMs, 'idle');
      chunks++;
      if (chunks <= 2) log(`sse chunk#${chunks} ${value.byteLength}B`);
      for (const payload of decoder.pushBytes(value)) {
        // Nothing is passed on once the caller has stopped, even from the same chunk.
        if (internal.signal.aborted) throw new DOMException('已停止', 'AbortError');
        if (payload === '[DONE]') continue;
        let event: unknown;
        try {
          event = JSON.parse(payload);
        } catch {
          continue;
        }
        if (!event || typeof event !== 'object' || Array.isArray(event)) continue;
        const json = event as Json;
        const failure = classifyStreamError(json);
        if (failure) throw failure;
        const got = req.extract(json);
        if (got.content) {
          text += got.content;
          emit(callbacks.onDelta, got.content);
        }
        if (got.reasoning) {
          reasoningText += got.reasoning;
          emit(callbacks.onReasoningDelta, got.reasoning);
        }
        if (got.finishReason) finishReason = got.finishReason;
        for (const d of got.toolDeltas ?? []) {
          const call = calls.get(d.index) ?? { id: '', name: '', arguments: '' };
          if (d.id) call.id = d.id;
          if (d.name) call.name += d.name;
          if (d.args) {
            call.arguments += d.args;
            callChars += d.args.length;
          }
          calls.set(d.index, call);
        }
        if (text.length + reasoningText.length + callChars > MAX_STREAM_CHARS) {
          throw { kind: 'provider', message: '模型输出过长，已中断', retryable: false } satisfies ProviderError;
        }
        usage = req.usage(json, usage);
        const meta = extractMeta(json);
        if (meta) emit(callbacks.onMeta, meta);
      }
    }

    if (!caller?.aborted) {
      if (!finishReason && text) {
        throw { kind: 'network', message: '输出在传输中被截断', retryable: true, code: 'stream_truncated' } satisfies ProviderError;
      }
      // A stream that ended without a word or a finish reason is a failed call, not an empty answer.
      if (!finishReason) {
        throw { kind: 'provider', message: '模型未返回任何内容', retryable: true, code: 'empty_stream' } satisfies ProviderError;
      }
      if (finishReason === 'length' && !text && calls.size === 0) {
        throw {
          kind: 'provider',
          message: '推理占满了单轮输出上限，正文为空',
          retryable: true,
          code: 'length_no_content',
        } satisfies ProviderError;
      }
    }
    const result: StreamResult = { text, reasoningText, usage, finishReason, aborted: !!caller?.aborted, ...toolCalls() };
    log(`sse done textLen=${text.length} chunks=${chunks} aborted=${result.aborted}`);
    emit(callbacks.onDone, result);
    return result;
  } catch (e) {
    const error = isProviderError(e) ? e : classifyException(e);
    log(`sse ! ${error.kind}: ${error.message}`);
    if (error.kind === 'abort' || (internal.signal.aborted && !isProviderError(e))) {
      if (fired && !caller?.aborted) {
        throw settleError(
          {
            kind: 'timeout',
            code: 'watchdog',
            retryable: true,
            message: fired === 'idle' ? '模型输出停顿过久，连接已中断' : '模型长时间无响应，连接已中断',
          },
          callbacks,
        );
      }
      if (caller?.aborted) {
        const result: StreamResult = { text, reasoningText, usage, finishReason, aborted: true };
        try {
          callbacks.onDone?.(result);
        } catch {
          // The caller stopped; its callback's failure changes nothing.
        }
        return result;
      }
    }
    throw settleError(error, callbacks);
  } finally {
    if (timer) clearTimeout(timer);
    caller?.removeEventListener('abort', onCallerAbort);
  }
}
