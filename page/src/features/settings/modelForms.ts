// Pure parts of the models page: protocol switching with per-kind memory, and the model
// editor's fields and how they become a stored model.
import { DEFAULT_CONTEXT_WINDOW, type ProviderKind, type ProviderSettings, type SavedModel, type ToolCallMode } from '../../engine';

export const OPENAI_BASE = 'https://api.openai.com/v1';
const ANTHROPIC_BASE = 'https://api.anthropic.com/v1';

const KIND_DEFAULT_ENDPOINT: Record<ProviderKind, string> = {
  openai_compatible: OPENAI_BASE,
  anthropic_compatible: ANTHROPIC_BASE,
  quvera: '',
};

export type KindMemory = Partial<Record<ProviderKind, { endpoint: string; modelId: string }>>;

/**
 * Switching the protocol: remembers the current kind's endpoint and model id, then takes the
 * new kind's remembered values (or its defaults the first time). Null when nothing changes.
 */
export function switchKind(
  provider: ProviderSettings,
  next: ProviderKind,
  memory: KindMemory,
): { provider: ProviderSettings; memory: KindMemory } | null {
  if (provider.kind === next) return null;
  const remembered = { ...memory, [provider.kind]: { endpoint: provider.endpoint, modelId: provider.modelId } };
  const target = remembered[next] ?? { endpoint: KIND_DEFAULT_ENDPOINT[next], modelId: '' };
  return { provider: { ...provider, kind: next, endpoint: target.endpoint, modelId: target.modelId }, memory: remembered };
}

export const MODALITIES = [
  ['text', ' 文本'],
  ['image', ' 图片'],
  ['video', ' 视频'],
  ['pdf', ' PDF'],
] as const;
type Modality = (typeof MODALITIES)[number][0];

export const CAPS = [
  ['structured', ' 结构化输出', '支持 JSON Schema 结构化输出'],
  ['webSearch', ' 原生联网搜索', '模型自带联网搜索'],
  ['systemInChat', ' 对话中系统消息', '允许对话中段插入系统消息'],
] as const;
type Cap = (typeof CAPS)[number][0];

/** "工具调用方式": native calls until the endpoint refuses them, always native, or text tags. */
export const TOOL_CALL_MODES = [
  ['auto', '自动'],
  ['native', '原生'],
  ['text', '文本标记'],
] as const satisfies readonly (readonly [ToolCallMode, string])[];

/** A saved model with everything the editor stores beside the fields the engine reads. */
export interface CustomModel extends SavedModel {
  maxOut?: number;
  modalities?: Record<Modality, boolean>;
  caps?: Record<Cap, boolean>;
  reasoning?: string;
  reasoningMap?: Record<string, string>;
}

interface MapRow {
  key: string;
  value: string;
}

export interface EditorFields {
  kind: ProviderKind;
  modelId: string;
  endpoint: string;
  ctx: string;
  maxOut: string;
  modalities: Record<Modality, boolean>;
  caps: Record<Cap, boolean>;
  reasoning: string;
  map: MapRow[];
  toolCalls: ToolCallMode;
}

export function digitsOnly(text: string): string {
  return text.replace(/[^0-9]/g, '');
}

export function newEditorFields(active: ProviderSettings, editing?: CustomModel | null): EditorFields {
  if (editing) {
    return {
      kind: editing.kind,
      modelId: editing.modelId,
      endpoint: editing.endpoint,
      ctx: String(editing.ctx || DEFAULT_CONTEXT_WINDOW),
      maxOut: editing.maxOut ? String(editing.maxOut) : '',
      modalities: { text: true, image: false, video: false, pdf: false, ...editing.modalities },
      caps: { structured: false, webSearch: false, systemInChat: true, ...editing.caps },
      reasoning: editing.reasoning ?? '',
      map: Object.entries(editing.reasoningMap ?? {}).map(([key, value]) => ({ key, value })),
      toolCalls: editing.toolCalls ?? 'auto',
    };
  }
  return {
    kind: 'openai_compatible',
    modelId: '',
    endpoint: active.kind === 'quvera' ? OPENAI_BASE : active.endpoint,
    ctx: String(DEFAULT_CONTEXT_WINDOW),
    maxOut: '8192',
    modalities: { text: true, image: false, video: false, pdf: false },
    caps: { structured: false, webSearch: false, systemInChat: true },
    reasoning: 'high',
    map: [
      { key: 'reasoning_effort', value: 'reasoning' },
      { key: 'max_tokens', value: 'max_output_tokens' },
    ],
    toolCalls: 'auto',
  };
}

export function editorReady(f: Pick<EditorFields, 'modelId' | 'endpoint'>): boolean {
  return f.modelId.trim() !== '' && f.endpoint.trim() !== '';
}

export function editorToModel(f: EditorFields): CustomModel {
  const reasoningMap: Record<string, string> = {};
  for (const row of f.map) {
    const key = row.key.trim();
    if (key) reasoningMap[key] = row.value.trim();
  }
  const ctx = Number(digitsOnly(f.ctx)) || DEFAULT_CONTEXT_WINDOW;
  const maxOut = Number(digitsOnly(f.maxOut));
  const reasoning = f.reasoning.trim();
  const model: CustomModel = {
    kind: f.kind,
    endpoint: f.endpoint.trim(),
    modelId: f.modelId.trim(),
    ctx,
    modalities: { ...f.modalities },
    caps: { ...f.caps },
    reasoningMap,
    // The picture switch is the image modality: a model that takes images is sent screenshots.
    imageInput: f.modalities.image,
    toolCalls: f.toolCalls,
  };
  if (maxOut) model.maxOut = maxOut;
  if (reasoning) model.reasoning = reasoning;
  return model;
}

/** MCP arguments: split at commas, each piece trimmed (line breaks too), empty pieces dropped. */
export function splitMcpArgs(text: string): string[] {
  return text
    .split(',')
    .map((s) => s.trim())
    .filter((s) => s !== '');
}

/** Token estimate shown under the global system prompt. */
export function promptEstimate(text: string): number {
  return text ? Math.round(text.length / 2.2) : 0;
}
