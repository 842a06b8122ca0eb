// The models an endpoint offers, fetched when a key is entered, so the user picks an id
// instead of typing one: `GET /models` on OpenAI-compatible endpoints, and the Anthropic
// models list (same path, its own headers, paged).
import { platformFetch } from '../../host/platformFetch';
import { classifyException, classifyHttp } from './errors';
import { joinUrl } from './openai';
import type { ProviderError } from './types';

export type ModelListResult = { ok: true; models: string[] } | { ok: false; error: ProviderError };

export const MODEL_LIST_TIMEOUT_MS = 15_000;
/** The most ids kept: routers list several hundred, a picker needs no more. */
export const MAX_LISTED_MODELS = 500;
/** A list body past this is not a model list. */
const MAX_LIST_CHARS = 4 * 1024 * 1024;

export type ListFetch = (url: string, init: RequestInit) => Promise<Response>;

function listHeaders(kind: string, apiKey: string): Record<string, string> {
  if (kind === 'anthropic_compatible') {
    return { 'anthropic-version': '2023-06-01', ...(apiKey ? { 'x-api-key': apiKey } : {}) };
  }
  return apiKey ? { Authorization: `Bearer ${apiKey}` } : {};
}

/** The ids of a list body: `data[].id` (OpenAI, Anthropic, most others) or `models[].name` (Ollama's own). */
export function readModelIds(body: unknown): string[] {
  const root = body && typeof body === 'object' ? (body as Record<string, unknown>) : {};
  const entries = Array.isArray(root.data) ? root.data : Array.isArray(root.models) ? root.models : Array.isArray(body) ? body : [];
  const ids: string[] = [];
  for (const entry of entries as unknown[]) {
    const e = entry && typeof entry === 'object' ? (entry as Record<string, unknown>) : {};
    const id = typeof e.id === 'string' ? e.id : typeof e.name === 'string' ? e.name : typeof entry === 'string' ? entry : '';
    if (id && !ids.includes(id)) ids.push(id);
    if (ids.length >= MAX_LISTED_MODELS) break;
  }
  return ids;
}

/** The body as text, or null once it grows past `limit` bytes (the rest is not read). */
async function boundedText(res: Response, limit: number): Promise<string | null> {
  if (!res.body) return '';
  const reader = res.body.getReader();
  const parts: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > limit) {
      void reader.cancel().catch(() => {});
      return null;
    }
    parts.push(value);
  }
  const whole = new Uint8Array(size);
  let at = 0;
  for (const part of parts) {
    whole.set(part, at);
    at += part.byteLength;
  }
  return new TextDecoder('utf-8').decode(whole);
}

export async function listModels(
  target: { kind: string; endpoint: string; apiKey: string },
  signal?: AbortSignal,
  transport: ListFetch = platformFetch,
): Promise<ModelListResult> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), MODEL_LIST_TIMEOUT_MS);
  const onOuter = () => abort.abort();
  signal?.addEventListener('abort', onOuter);
  try {
    const limit = target.kind === 'anthropic_compatible' ? '?limit=1000' : '';
    const res = await transport(joinUrl(target.endpoint.trim(), `/models${limit}`), {
      method: 'GET',
      headers: listHeaders(target.kind, target.apiKey),
      signal: abort.signal,
    });
    const text = await boundedText(res, MAX_LIST_CHARS);
    if (res.status < 200 || res.status > 299) return { ok: false, error: classifyHttp(res.status, (text ?? '').slice(0, 4000)) };
    if (text === null) return { ok: false, error: { kind: 'provider', message: '模型列表过大', retryable: false } };
    let body: unknown;
    try {
      body = JSON.parse(text);
    } catch {
      return { ok: false, error: { kind: 'provider', message: '模型列表不是 JSON', retryable: false } };
    }
    return { ok: true, models: readModelIds(body).sort((a, b) => a.localeCompare(b)) };
  } catch (e) {
    return { ok: false, error: classifyException(e) };
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener('abort', onOuter);
  }
}
