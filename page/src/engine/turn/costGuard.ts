// Stops a task that calls too much or goes round in circles.

const MAX_TOOL_CALLS = 120;
const LOOP_THRESHOLD = 5;
export const MODEL_CALL_KEY = '__model_call__';

export class CostGuard {
  private count = 0;
  private readonly keys: string[] = [];

  /** Counts one call; returns the failure message when the task must stop. */
  check(name: string, args?: unknown): string | null {
    this.count++;
    if (this.count > MAX_TOOL_CALLS) return `cost_guard: 工具调用超过上限 ${MAX_TOOL_CALLS}，已中止（防失控）`;
    let json: string;
    try {
      json = JSON.stringify(args ?? null) ?? 'null';
    } catch {
      json = String(args);
    }
    this.keys.push(`${name}:${json}`);
    if (this.keys.length > LOOP_THRESHOLD) this.keys.shift();
    if (this.keys.length >= LOOP_THRESHOLD && this.keys.every((k) => k === this.keys[0])) {
      return `cost_guard: 检测到环路（${name} 相同参数连续 ${LOOP_THRESHOLD} 次），已中止`;
    }
    return null;
  }
}
