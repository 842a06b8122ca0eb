// Turning HTTP statuses and exceptions into provider errors whose `retryable` flag drives recovery.
import type { ProviderError } from './types';

function parseJson(body: string): Record<string, unknown> | undefined {
  try {
    const parsed: unknown = JSON.parse(body);
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : undefined;
  } catch {
    return undefined; // Not JSON: the caller falls back to its own text.
  }
}

function jsonField(body: string, field: string): string | undefined {
  const value = parseJson(body)?.[field];
  return typeof value === 'string' && value ? value : undefined;
}

/**
 * What an error body says, however the service nests it: OpenAI's and Anthropic's
 * `{"error":{"message","type","code"}}`, a bare `{"message","code"}`, or DashScope's
 * `{"code","message","request_id"}`. The words are the service's own, for reading a refusal;
 * the user is shown a sentence of ours built from them, never the raw body.
 */
export interface ErrorBody {
  message?: string;
  /** The error's code and type, joined: what the patterns below look at. */
  names: string;
  code?: string;
}

export function readErrorBody(body: string): ErrorBody {
  const json = parseJson(body);
  if (!json) {
    const plain = body.trim();
    return { names: '', ...(plain && !plain.startsWith('<') ? { message: plain } : {}) };
  }
  const nested = json.error && typeof json.error === 'object' && !Array.isArray(json.error) ? (json.error as Record<string, unknown>) : undefined;
  const from = nested ?? json;
  const str = (v: unknown) => (typeof v === 'string' && v ? v : typeof v === 'number' ? String(v) : undefined);
  const message = str(from.message) ?? str(from.msg) ?? str(json.message) ?? (typeof json.error === 'string' ? json.error : undefined);
  const code = str(from.code) ?? str(from.type) ?? str(json.code);
  const names = [str(from.code), str(from.type), str(json.code), str(json.type)].filter(Boolean).join(' ');
  return { names, ...(message ? { message } : {}), ...(code ? { code } : {}) };
}

// Refusals that look alike by status but ask different things of the user.
const QUOTA = /insufficient_quota|insufficient_balance|quota_exceeded|billing|arrearage|balance|余额|欠费|额度/i;
const CONTEXT = /context_length|context length|context window|maximum context|prompt is too long|too many tokens|tokens? exceed|上下文/i;
const MODEL_MISSING = /model_not_found|not_found_error|model.*(not found|does not exist|not exist|不存在)|no such model|invalid model|模型不存在/i;

/** The longest Retry-After honoured by waiting; a longer one ends the call with the wait named. */
export const MAX_RETRY_AFTER_MS = 60_000;

/** Retry-After as delay seconds or an HTTP date; null when absent or unreadable. */
export function parseRetryAfter(value: string | null | undefined, now = Date.now()): number | null {
  const text = value?.trim();
  if (!text) return null;
  if (/^\d+$/.test(text)) return Number(text) * 1000;
  const at = Date.parse(text);
  return Number.isNaN(at) ? null : Math.max(0, at - now);
}

export function classifyHttp(status: number, body: string, retryAfter?: string | null): ProviderError {
  const said = readErrorBody(body);
  const words = `${said.names} ${said.message ?? ''}`;
  const detail = said.message ? { detail: said.message.slice(0, 300) } : {};
  if (status === 402) {
    const error: ProviderError = {
      kind: 'quota',
      message: jsonField(body, 'message') ?? '额度不足，请充值后继续',
      status,
      retryable: false,
      ...detail,
    };
    const code = jsonField(body, 'code');
    if (code) error.code = code;
    return error;
  }
  // A used-up balance arrives as a 429 at several services: waiting does not bring it back.
  if (status === 429 && QUOTA.test(words)) {
    return { kind: 'quota', message: '账户余额或额度已用完(429)：请到服务商处充值或检查套餐后再试', status, retryable: false, code: said.code ?? 'insufficient_quota', ...detail };
  }
  if (status === 401) {
    return { kind: 'auth', message: '认证失败(401)：请检查 API Key', status, retryable: false, ...detail };
  }
  if (status === 403) {
    const message = QUOTA.test(words)
      ? '账户欠费或额度已用完(403)：请到服务商处充值后再试'
      : said.message
        ? '无权访问(403)：这个 Key 没有使用该模型或服务的权限，请检查 Key 的权限与账户状态'
        : '认证失败(403)：请检查 API Key';
    return { kind: QUOTA.test(words) ? 'quota' : 'auth', message, status, retryable: false, ...detail };
  }
  if (status === 429) {
    const wait = parseRetryAfter(retryAfter);
    if (wait === null) return { kind: 'rate_limit', message: '触发限流(429)，请稍后重试', status, retryable: true };
    if (wait > MAX_RETRY_AFTER_MS) {
      return { kind: 'rate_limit', message: `触发限流(429)，服务要求 ${Math.ceil(wait / 1000)} 秒后再试`, status, retryable: false, retryAfterMs: wait };
    }
    return { kind: 'rate_limit', message: '触发限流(429)，请稍后重试', status, retryable: true, retryAfterMs: wait };
  }
  if (status >= 500) return { kind: 'provider', message: `服务端错误(${status})`, status, retryable: true, ...detail };
  if (CONTEXT.test(words)) {
    return { kind: 'bad_request', message: `对话超出了模型的上下文长度(${status})：请缩短内容或开启新对话后再试`, status, retryable: false, code: 'context_length', ...detail };
  }
  if (status === 404 && MODEL_MISSING.test(words)) {
    return { kind: 'bad_request', message: '模型不存在(404)：请检查模型 ID，可从服务商的模型列表中选择', status, retryable: false, code: 'model_not_found', ...detail };
  }
  const shown = said.message ?? (parseJson(body) ? '' : body);
  return { kind: 'bad_request', message: `请求被拒绝(${status})：${shown.slice(0, 200)}`, status, retryable: false, ...(said.code ? { code: said.code } : {}), ...detail };
}

function text(value: unknown): string | undefined {
  return typeof value === 'string' && value ? value : undefined;
}

/** Error names or codes a stream may carry in place of an HTTP status, checked in this order. */
const STREAM_ERROR_KINDS: readonly [RegExp, ProviderError['kind'], boolean][] = [
  [/insufficient_(quota|balance)|billing/i, 'quota', false],
  [/auth|permission|api_key/i, 'auth', false],
  [/rate_limit/i, 'rate_limit', true],
  [/invalid_request|not_found|too_large|context_length/i, 'bad_request', false],
];

/**
 * The provider error an in-stream error event stands for, or null for any other event: an
 * Anthropic `{"type":"error","error":{...}}` or an OpenAI-style `{"error":{...}}` data line.
 * Such an event arrives after a 200, so an error it does not name is taken as the service's own
 * trouble (overloaded, server error) and may be retried.
 */
export function classifyStreamError(event: Record<string, unknown>): ProviderError | null {
  const raw = event.error;
  if (event.type !== 'error' && !text(raw) && !(raw && typeof raw === 'object')) return null;
  const detail = raw && typeof raw === 'object' && !Array.isArray(raw) ? (raw as Record<string, unknown>) : {};
  const code = text(detail.code) ?? text(detail.type);
  const names = [text(detail.code), text(detail.type)].filter(Boolean).join(' ');
  const status = [detail.status, detail.code].find((v): v is number => typeof v === 'number' && v >= 400);
  const matched = STREAM_ERROR_KINDS.find(([pattern]) => pattern.test(names));
  const byStatus = !matched && status !== undefined ? classifyHttp(status, '') : undefined;
  const said = text(raw) ?? text(detail.message) ?? '未知错误';
  const label = code ?? (status !== undefined ? String(status) : '');
  const error: ProviderError = {
    kind: matched?.[1] ?? byStatus?.kind ?? 'provider',
    message: `模型服务报错${label ? `（${label}）` : ''}：${said.slice(0, 200)}`,
    retryable: matched?.[2] ?? byStatus?.retryable ?? true,
  };
  if (code) error.code = code;
  if (status !== undefined) error.status = status;
  return error;
}

/**
 * A model call that failed for good. It keeps the provider's kind and code up to where the turn
 * ends, so what the user is told follows what went wrong, not the wording of the message.
 */
export class ModelCallError extends Error {
  readonly kind: ProviderError['kind'];
  readonly code?: string;
  readonly status?: number;

  constructor(error: ProviderError, message = error.message) {
    super(message);
    this.name = 'ModelCallError';
    this.kind = error.kind;
    if (error.code !== undefined) this.code = error.code;
    if (error.status !== undefined) this.status = error.status;
  }
}

export function isAbortException(e: unknown): boolean {
  if (!e || typeof e !== 'object') return false;
  const name = (e as { name?: unknown }).name;
  return name === 'AbortError' || name === 'TimeoutError';
}

// What the browser's fetch and the Host's HTTP client say when a connection fails, in the
// words the user reads; anything else is passed on as it came.
const NETWORK_REASONS_ZH: readonly [RegExp, string][] = [
  [/^(Failed to fetch|fetch failed|Load failed|NetworkError when attempting to fetch resource\.?)$/i, '无法连接到服务器'],
  [/couldn'?t connect to server|connection refused|ECONNREFUSED/i, '无法连接到服务器（连接被拒绝）'],
  [/couldn'?t resolve (host|proxy)|ENOTFOUND|name resolution/i, '无法解析服务器地址'],
  [/timeout was reached|timed out|ETIMEDOUT/i, '连接超时'],
  [/SSL|certificate|TLS/i, '安全连接（TLS/证书）失败'],
  [/failure when receiving data|recv failure|ECONNRESET|connection reset/i, '连接被服务器中断'],
  [/server returned nothing|empty reply/i, '服务器没有返回任何数据'],
  [/failed sending data|send failure|EPIPE/i, '发送请求失败'],
];

export function networkReasonZh(message: string): string {
  const found = NETWORK_REASONS_ZH.find(([pattern]) => pattern.test(message));
  return found ? found[1] : message;
}

export function classifyException(e: unknown): ProviderError {
  if (isAbortException(e)) return { kind: 'abort', message: '已停止', retryable: false };
  const message = e instanceof Error ? e.message : String(e);
  return { kind: 'network', message: `网络错误：${networkReasonZh(message)}`, retryable: true };
}

export function isOutOfCredit(error: ProviderError | null | undefined): boolean {
  return !!error && (error.kind === 'quota' || error.code === 'insufficient_balance');
}
