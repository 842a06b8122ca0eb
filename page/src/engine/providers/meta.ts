// Vendor extras that may ride on any stream event.
import type { Json, StreamMeta } from './types';

function obj(value: unknown): Json | undefined {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Json) : undefined;
}

function numberOf(value: unknown): number | undefined {
  if (typeof value === 'number' && Number.isFinite(value)) return value;
  if (typeof value === 'string' && value.trim() !== '' && Number.isFinite(Number(value))) return Number(value);
  return undefined;
}

export function firstChoice(event: Json): Json | undefined {
  const choices = event.choices;
  return Array.isArray(choices) ? obj(choices[0]) : undefined;
}

function toolLabel(tool: Json): string {
  if (tool.kw !== undefined && tool.kw !== null) return `素材检索「${String(tool.kw)}」`;
  if (tool.placeholder !== undefined && tool.placeholder !== null) {
    const index = numberOf(tool.index) ?? 0;
    return `图片任务 #${index + 1}`;
  }
  return String(tool.code ?? '');
}

export function extractMeta(event: Json): StreamMeta | null {
  const delta = obj(firstChoice(event)?.delta);
  const hasDeltaRound = !!delta && 'thinking_round' in delta;
  if (
    !('quve_cache' in event) &&
    !('quve_usage' in event) &&
    !('quve_tool' in event) &&
    !('quve_notice' in event) &&
    !('thinking_round' in event) &&
    !hasDeltaRound
  ) {
    return null;
  }
  const meta: StreamMeta = {};
  const cache = obj(event.quve_cache);
  if (cache) meta.cacheRate = numberOf(cache.rate);
  const usage = obj(event.quve_usage);
  if (usage) {
    meta.balance = numberOf(usage.balance);
    meta.fee = numberOf(usage.fee);
    meta.tokens = numberOf(usage.tokens);
    if (typeof usage.model === 'string') meta.model = usage.model;
  }
  const round = numberOf(event.thinking_round) ?? (delta ? numberOf(delta.thinking_round) : undefined);
  if (round !== undefined) meta.thinkingRound = round;
  if (typeof event.quve_notice === 'string') meta.notice = event.quve_notice;
  const tool = obj(event.quve_tool);
  if (tool) meta.tool = { code: String(tool.code ?? ''), state: String(tool.state ?? ''), label: toolLabel(tool) };
  for (const key of Object.keys(meta) as (keyof StreamMeta)[]) if (meta[key] === undefined) delete meta[key];
  return meta;
}
