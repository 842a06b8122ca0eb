// Browser entry for end-to-end tests: the relay client, the intake and the remote-device view
// with a store of their own, started in a page that holds only the Host's shell object.
import { createRoot } from 'react-dom/client';
import { StoreProvider } from '../../../ui/store';
import { createStore } from '../../../engine/state/store';
import { defaultSettings } from '../../../engine/state/settings';
import { initialState } from '../../../engine/state/welcome';
import { providerCredentialKey } from '../../../engine/providers/build';
import { credentials } from '../../../host/hostBridge';
import { startRemoteIntake } from '../intake';
import { relay } from '../relay';
import { RemoteView } from '../RemoteView';
import { PromptDialogs } from '../../dialogs/PromptDialogs';
import { createEngine, type ExecutionMode } from '../../../engine';
import { toolExecutor } from '../../../engine/executor';

let store = createStore();
// The page's one engine, over its storage as the app's is.
const engine = createEngine({ storage: localStorage });
const toasts: string[] = [];
window.addEventListener('quv-toast', (e) => toasts.push(String((e as CustomEvent).detail)));

async function start(opts: { vendorBase: string; modelBase: string; modelId: string; executionMode?: ExecutionMode }) {
  await credentials.set(providerCredentialKey('openai_compatible', opts.modelBase, opts.modelId), 'sk-test');
  store = createStore({
    ...initialState(),
    settings: {
      ...defaultSettings(),
      vendorBaseUrl: opts.vendorBase,
      modelId: opts.modelId,
      executionMode: opts.executionMode ?? 'chat',
      provider: { kind: 'openai_compatible', endpoint: opts.modelBase, modelId: opts.modelId, timeoutSecs: 30 },
    },
  });
  // The real tools, so a phone's approval lets a real call run on this machine.
  engine.installHooks({ executor: toolExecutor });
  startRemoteIntake(store, engine);
  const root = document.createElement('div');
  document.body.append(root);
  createRoot(root).render(
    <StoreProvider store={store} engine={engine}>
      <RemoteView />
      <PromptDialogs />
    </StoreProvider>,
  );
  await new Promise<void>((resolve) => {
    const off = relay.subscribe((s) => {
      if (s === 'online' || s === 'error') {
        off();
        resolve();
      }
    });
    if (relay.currentStatus().status === 'online') resolve();
  });
  return relay.currentStatus();
}

const shown = (m: { role: string; text: string; streaming: boolean }) => ({ role: m.role, text: m.text, streaming: m.streaming });

/** Every conversation's messages, oldest conversation first: phone tasks run in conversations of their own. */
function messages() {
  return [...store.getState().conversations].reverse().flatMap((c) => c.messages.map(shown));
}

function activeConversation() {
  const s = store.getState();
  const conv = s.conversations.find((c) => c.id === s.activeConversationId);
  return { title: conv?.title ?? '', messages: conv?.messages.map(shown) ?? [] };
}

(window as unknown as { __remote: unknown }).__remote = {
  start,
  messages,
  activeConversation,
  titles: () => store.getState().conversations.map((c) => c.title),
  phoneLink: () => relay.phoneLink(),
  restart: () => relay.restart(),
  status: () => relay.currentStatus(),
  toasts: () => [...toasts],
  setSettings: (patch: Record<string, unknown>) => store.dispatch({ type: 'patch_settings', patch }),
};
