// One small request to a model endpoint, so a user setting up a model learns at once whether the
// address, the model id and the key work, with the reason in words they can act on.
import { createClient } from './build';
import { classifyException } from './errors';
import { isProviderError, type ClientConfig, type ProviderError } from './types';

export const PROBE_TIMEOUT_MS = 20_000;
const PROBE_PROMPT = '请只回复：好';
/**
 * Room for the answer: a reasoning model spends its completion tokens thinking first, and a
 * probe cut off at the limit would read as a broken service.
 */
export const PROBE_OUTPUT_TOKENS = 1024;

export type ProbeResult = { ok: true; reply: string } | { ok: false; reason: string };

/** The user's next step for each kind of failure, in the words the settings page uses. */
export function explainFailure(error: ProviderError, endpoint: string): string {
  const status = error.status ? `（HTTP ${error.status}）` : '';
  switch (error.kind) {
    case 'auth':
      return `API Key 无效或无权访问该模型${status}：请检查 Key 是否正确、是否属于这个服务`;
    case 'quota':
      return `账户额度不足${status}：请到服务商处充值后重试`;
    case 'rate_limit':
      return `请求过于频繁${status}：请稍后再试`;
    case 'timeout':
      return `等待超时：${endpoint} 没有在规定时间内回应，请检查地址与网络`;
    case 'network':
      return `无法连接 ${endpoint}：请检查地址是否正确、服务是否已启动（${error.message.replace(/^网络错误：/, '')}）`;
    case 'bad_request':
      if (error.code === 'model_not_found') return `模型不存在${status}：请检查模型 ID，或从「可用模型」中选择`;
      if (error.code === 'context_length') return `请求超出了模型的上下文长度${status}`;
      if (error.status === 404) return `地址或模型 ID 不存在${status}：请检查 Endpoint（通常以 /v1 结尾）与模型 ID`;
      // The service's own reason says more than a guess of ours would.
      return error.detail
        ? `请求被拒绝${status}：服务说明「${error.detail.slice(0, 160)}」`
        : `请求被拒绝${status}：请检查模型 ID 是否正确`;
    case 'provider':
      return `服务端出错${status}：服务暂时不可用，请稍后再试`;
    default:
      return error.message;
  }
}

/** A model that thought through the whole allowance still answered: the address, key and id work. */
function answeredAnyway(error: ProviderError): boolean {
  return error.code === 'length_no_content';
}

function toError(e: unknown): ProviderError {
  return isProviderError(e) ? e : classifyException(e);
}

export async function probeModel(config: Omit<ClientConfig, 'timeoutMs'>, signal?: AbortSignal): Promise<ProbeResult> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), PROBE_TIMEOUT_MS);
  const onOuter = () => abort.abort();
  signal?.addEventListener('abort', onOuter);
  let failure: ProviderError | null = null;
  try {
    const client = createClient({ ...config, timeoutMs: PROBE_TIMEOUT_MS });
    const result = await client.stream(
      { messages: [{ role: 'user', content: PROBE_PROMPT }], effort: 'fast', maxOutputTokens: PROBE_OUTPUT_TOKENS, signal: abort.signal },
      { onError: (e) => (failure = e) },
    );
    if (failure) return answeredAnyway(failure) ? { ok: true, reply: '' } : { ok: false, reason: explainFailure(failure, config.endpoint) };
    if (result.aborted) return { ok: false, reason: explainFailure({ kind: 'timeout', message: '', retryable: true }, config.endpoint) };
    return { ok: true, reply: result.text.trim().slice(0, 60) };
  } catch (e) {
    if (isProviderError(e) && answeredAnyway(e)) return { ok: true, reply: '' };
    const error = abort.signal.aborted && !signal?.aborted ? { kind: 'timeout' as const, message: '', retryable: true } : toError(e);
    return { ok: false, reason: explainFailure(error, config.endpoint) };
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener('abort', onOuter);
  }
}
