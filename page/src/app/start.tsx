import { createRoot } from 'react-dom/client';
import { App } from './App';
import { ErrorBoundary } from './ErrorBoundary';
import { PersistenceContext, startHostPersistence } from '../ui/persistence/persistence';
import { StoreProvider } from '../ui/store';
import { decideGate } from './startup';
import { applyAccent, applyTheme } from './theme';
import { createEngine, createStore, installAgentParts, prepareTurns, vendorBaseUrl } from '../engine';
import { lockVendor } from '../host/platformFetch';
import '../features/account';
import '../styles/theme.css';
import '../styles/layout.css';
import '../styles/chat.css';
import '../styles/composer.css';
import '../styles/overlays.css';

// The one engine of this Page: it keeps "始终允许" in the Page's storage and tells the views through window events.
const engine = createEngine({ storage: localStorage });
installAgentParts(engine);
// The state comes from the Host's history store; the first view waits for it.
async function start(): Promise<void> {
  const { store, persistence } = await startHostPersistence(createStore);
  // "仅本地对话" is kept at the one door every vendor call passes, read at each call.
  lockVendor(() => {
    const settings = store.getState().settings;
    return settings.privacy.localOnly ? vendorBaseUrl(settings) : null;
  });
  applyTheme(store.getState().settings.theme);
  applyAccent(store.getState().settings.accent);
  // Started before the first render so the credential lookups run while it happens.
  const gateDecision = decideGate(store.getState().settings);

  createRoot(document.getElementById('root')!).render(
    <ErrorBoundary persistence={persistence}>
      <StoreProvider store={store} engine={engine}>
        <PersistenceContext.Provider value={persistence}>
          <App gateDecision={gateDecision} />
        </PersistenceContext.Provider>
      </StoreProvider>
    </ErrorBoundary>,
  );

  // Once the window is drawn, the first turn's own preparations are done while the user is still
  // reading or typing, so pressing Enter sends as quickly as any later turn. A window started
  // hidden draws no frames: there the preparations start after a second.
  let prepared = false;
  const prepare = () => {
    if (prepared) return;
    prepared = true;
    void prepareTurns(engine, store.getState().settings);
  };
  requestAnimationFrame(() => setTimeout(prepare, 0));
  setTimeout(prepare, 1000);
}

void start();
