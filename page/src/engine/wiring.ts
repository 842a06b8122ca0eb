// Plugs the executor, the system prompt, skills, memory and the answer guards into the turn loop.
// Importing this module once (the app root does) is all it takes.
import { toolExecutor } from './executor';
import { guardedRun } from './guards/guards';
import { memoryHooks } from './memory/hooks';
import { loadSkills, skillsBlock } from './prompt/skills';
import { composeSystemPrompt } from './prompt/systemPrompt';
import { installEngineHooks } from './turn/hooks';

export function installAgentParts(): void {
  installEngineHooks({
    executor: toolExecutor,
    composeSystemPrompt: ({ settings, skills }) => composeSystemPrompt({ settings, skills }),
    loadSkills: async () => skillsBlock(await loadSkills()),
    memory: memoryHooks,
    guardedRun,
  });
}

installAgentParts();
