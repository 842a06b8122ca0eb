// Plugs the executor, the system prompt, skills, memory and the answer guards into the turn loop.
// The app root calls installAgentParts once; tests install only the parts they need.
import { toolExecutor } from './executor';
import { guardedRun } from './guards/guards';
import { memoryHooksOf } from './memory/hooks';
import { loadSkills, skillsBlock } from './prompt/skills';
import { composeSystemPrompt } from './prompt/systemPrompt';
import { defaultEngine, type Engine } from './createEngine';

export function installAgentParts(engine: Engine = defaultEngine()): void {
  engine.installHooks({
    executor: toolExecutor,
    composeSystemPrompt: ({ settings, skills }) => composeSystemPrompt({ settings, skills }),
    loadSkills: async () => skillsBlock(await loadSkills()),
    memory: memoryHooksOf(engine.memory),
    guardedRun,
  });
}
