// Turning HTTP statuses and exceptions into provider errors whose `retryable` flag drives recovery.
import type { ProviderError } from './types';

function jsonField(body: string, field: string): string | undefined {
  try {
    const parsed: unknown = JSON.parse(body);
    if (parsed && typeof parsed === 'object') {
      const value = (parsed as Record<string, unknown>)[field];
      if (typeof value === 'string' && value) return value;
    }
  } catch {
    // Not JSON: the caller falls back to its own text.
  }
  return undefined;
}

export function classifyHttp(status: number, body: string): ProviderError {
  if (status === 402) {
    const error: ProviderError = {
      kind: 'quota',
      message: jsonField(body, 'message') ?? '额度不足，请充值后继续',
      status,
      retryable: false,
    };
    const code = jsonField(body, 'code');
    if (code) error.code = code;
    return error;
  }
  if (status === 401 || status === 403) {
    return { kind: 'auth', message: `认证失败(${status})：请检查 API Key`, status, retryable: false };
  }
  if (status === 429) return { kind: 'rate_limit', message: '触发限流(429)，请稍后重试', status, retryable: true };
  if (status >= 500) return { kind: 'provider', message: `服务端错误(${status})`, status, retryable: true };
  return { kind: 'bad_request', message: `请求被拒绝(${status})：${body.slice(0, 200)}`, status, retryable: false };
}

export function isAbortException(e: unknown): boolean {
  if (!e || typeof e !== 'object') return false;
  const name = (e as { name?: unknown }).name;
  return name === 'AbortError' || name === 'TimeoutError';
}

export function classifyException(e: unknown): ProviderError {
  if (isAbortException(e)) return { kind: 'abort', message: '已停止', retryable: false };
  const message = e instanceof Error ? e.message : String(e);
  return { kind: 'network', message: `网络错误：${message}`, retryable: true };
}

export function isOutOfCredit(error: ProviderError | null | undefined): boolean {
  return !!error && (error.kind === 'quota' || error.code === 'insufficient_balance');
}
