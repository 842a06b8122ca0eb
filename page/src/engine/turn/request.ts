// What a round's request carries beside its messages: the room the context window leaves, the
// tools offered natively, and the note that tells the model they are the same calls as tags.
import { effortProfile, OFFICIAL_MODELS } from '../providers/catalog';
import { modelLimits } from '../providers/limits';
import type { NativeCall, WireTool } from '../providers/types';
import { DEFAULT_CONTEXT_WINDOW } from '../state/settings';
import type { Settings } from '../state/types';
import type { ExternalTool } from '../tools/executor';
import { toolSchemas } from '../tools/schemas';
import { estimateTokens } from './record';

/** The system prompt speaks of text tags; natively offered tools are the same calls. */
export const NATIVE_NOTE =
  '本次请求以原生工具（function calling）提供了全部工具及其参数：需要操作时直接调用工具即可，与输出 [TOOL:…] 行等效。';

/**
 * The tokens a request may carry: the model's window (its official record, else the window set
 * for it) less what its answer is given, never less than half the window.
 */
export function contextBudget(settings: Settings, modelId: string, outputLevel: number): number {
  const official = OFFICIAL_MODELS.find((m) => m.id === modelId)?.capabilities.contextWindow;
  const window = official || settings.contextLimitTokens || DEFAULT_CONTEXT_WINDOW;
  const asked = effortProfile(settings.reasoningEffort).maxTokens * 2 ** outputLevel;
  const output = Math.min(asked, modelLimits(modelId).maxOutput ?? asked);
  return window - Math.min(output, Math.floor(window / 2));
}

/** A call of an MCP server's own function runs as mcp.call with that server and tool. */
export function asMcpCall(call: NativeCall, external: readonly ExternalTool[]): NativeCall {
  const found = external.find((e) => e.wire.name === call.name);
  if (!found) return call;
  let args: unknown;
  try {
    args = JSON.parse(call.arguments.trim() || '{}');
  } catch {
    // Left as written: the turn answers that the arguments are no JSON object.
    return { ...call, name: 'mcp.call' };
  }
  return { id: call.id, name: 'mcp.call', arguments: JSON.stringify({ server: found.server, tool: found.tool, args }) };
}

/** Every catalogue tool with its argument schema, built once: the catalogue does not change. */
let offered: WireTool[] | null = null;
let offeredTokens = 0;
export function nativeTools(): WireTool[] {
  if (!offered) {
    offered = toolSchemas();
    offeredTokens = estimateTokens(JSON.stringify(offered));
  }
  return offered;
}

export function toolsTokens(): number {
  nativeTools();
  return offeredTokens;
}
