// Test harness: a real store, the scripted model server, and a turn started like the composer does.
import { credentials } from '../../host/hostBridge';
import type { ModelServer } from '../../../../e2e/fixtures/modelServer.mjs';
import { providerCredentialKey } from '../providers/build';
import { createStore, type Store } from '../state/store';
import { defaultSettings } from '../state/settings';
import type { Message, Settings } from '../state/types';
import { createEngine, type Engine } from '../createEngine';
import type { TurnEvent } from '../turn/modelCall';
import { selectHistory } from '../turn/history';
import type { ToolArgs } from '../tools/catalog';
import type { ToolResult } from '../tools/executor';

const MODEL = 'test-model';

export async function settingsFor(server: ModelServer, patch: Partial<Settings> = {}): Promise<Settings> {
  const settings: Settings = {
    ...defaultSettings(),
    modelId: MODEL,
    provider: { kind: 'openai_compatible', endpoint: server.apiBase, modelId: MODEL, timeoutSecs: 30 },
    ...patch,
  };
  const { kind, endpoint, modelId } = settings.provider;
  await credentials.set(providerCredentialKey(kind, endpoint, modelId), 'sk-test');
  return settings;
}

export interface ToolCallRecord {
  name: string;
  args: ToolArgs;
}

/** Installs an executor in `engine` that records calls and answers from a table (default: ok). */
export function recordingExecutor(engine: Engine, answers: Record<string, ToolResult | Error> = {}): ToolCallRecord[] {
  const calls: ToolCallRecord[] = [];
  engine.installHooks({
    executor: {
      async execute(name, args) {
        calls.push({ name, args });
        const answer = answers[name];
        if (answer instanceof Error) throw answer;
        return answer ?? { ok: true, summary: `${name} done` };
      },
    },
  });
  return calls;
}


export interface StartedTurn {
  cid: string;
  done: Promise<void>;
  events: TurnEvent[];
}

/** Puts the settings in the store and sends a message in a fresh conversation of `engine`, as the composer would. */
export function startTurn(engine: Engine, store: Store, settings: Settings, text: string): StartedTurn {
  store.dispatch({ type: 'patch_settings', patch: settings });
  store.dispatch({ type: 'new_conversation' });
  const cid = store.getState().activeConversationId!;
  const history = selectHistory(store.getState().conversations.find((c) => c.id === cid)?.messages);
  store.dispatch({ type: 'send_message', text });
  const events: TurnEvent[] = [];
  const done = engine.send(text, { dispatch: store.dispatch, currentSettings: () => store.getState().settings, history, conversationId: cid, onEvent: (e) => events.push(e) });
  return { cid, done, events };
}

export function reply(store: Store, cid: string): Message {
  const conv = store.getState().conversations.find((c) => c.id === cid)!;
  return conv.messages[conv.messages.length - 1];
}

export function traceLabels(store: Store, cid: string): string[] {
  return (reply(store, cid).trace ?? []).map((t) => t.label);
}

/** The user prompt (last message) of each model request. */
export function prompts(server: ModelServer): string[] {
  return server.requests.map((r) => r.body?.messages?.[r.body.messages.length - 1]?.content ?? '');
}

// A test builds its own engine (nothing remembered, no turn running) and hands it to what it runs.
export { createEngine, createStore, type Engine };

/** Waits until `check` holds; the limit only keeps a broken test from hanging. */
export async function until(check: () => boolean, ms = 5000): Promise<void> {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 5));
  }
}
