// A tool context like the turn loop's, recording what the tools dispatch.
import { AgentGroup } from '../../agents/group';
import type { Engine } from '../../createEngine';
import type { Action } from '../../state/actions';
import { defaultSettings } from '../../state/settings';
import type { Settings } from '../../state/types';
import type { ArtifactTracker, ToolContext } from '../../tools/executor';

export interface TestContext extends ToolContext {
  actions: Action[];
}

let runs = 0;

/** With `engine`, the context is that engine's (its group, its control bar); without, a group of its own. */
export function toolContext(patch: Partial<Settings> = {}, conversationId: string | undefined = 'c_test', engine?: Engine): TestContext {
  const actions: Action[] = [];
  const artifacts: ArtifactTracker = { calls: 0, artifacts: [] };
  const settings = { ...defaultSettings(), ...patch };
  return {
    settings,
    workspace: settings.workspacePath,
    conversationId,
    runId: `r_test${++runs}`,
    goal: '整理周报',
    signal: new AbortController().signal,
    dispatch: (a) => void actions.push(a),
    artifacts,
    trace: () => {},
    signalComputerControl: () => engine?.signalComputerControl(),
    counters: { backups: 0 },
    group: engine?.group ?? new AgentGroup(null, () => Date.now()),
    actions,
  };
}
