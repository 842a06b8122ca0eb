// Plugs the executor, the system prompt, skills, memory and the answer guards into the turn loop.
// The app root calls installAgentParts once; tests install only the parts they need.
import { toolExecutor } from './executor';
import { guardedRun } from './guards/guards';
import { memoryHooksOf } from './memory/hooks';
import { loadSkills, skillsBlock } from './prompt/skills';
import { composeSystemPrompt } from './prompt/systemPrompt';
import { boardSummary } from './agents/group';
import type { Engine } from './createEngine';
import type { Settings } from './state/types';

export function installAgentParts(engine: Engine): void {
  engine.installHooks({
    executor: toolExecutor,
    composeSystemPrompt: ({ settings, skills }) => composeSystemPrompt({ settings, skills, board: boardSummary(engine.group.state()) }),
    loadSkills: async () => skillsBlock(await loadSkills()),
    memory: memoryHooksOf(engine.memory),
    guardedRun,
  });
}

/**
 * What the first turn after a start would otherwise do alone between Enter and its request: read
 * the memory log, find the working root for the skills, and run the prompt's code once. Later turns find all of it done; so does the first, when this ran after start-up.
 * Never rejects: a step that fails here fails as it would have in the turn.
 */
export async function prepareTurns(engine: Engine, settings: Settings): Promise<void> {
  await Promise.allSettled([
    engine.memory.loadRounds({ manual: false }),
    engine.hooks.loadSkills(settings).then((skills) => engine.hooks.composeSystemPrompt({ settings, skills })),
  ]);
}
