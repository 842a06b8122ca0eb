import { createRoot } from 'react-dom/client';
import { App } from './App';
import { ErrorBoundary } from './ErrorBoundary';
import { PersistenceContext, startPersistence } from './persistence';
import { StoreProvider } from './store';
import { decideGate } from './startup';
import { applyAccent, applyTheme } from './theme';
import { createEngine, createStore, installAgentParts, runEngine } from '../engine';
import '../vendor';
import '../styles/theme.css';
import '../styles/layout.css';
import '../styles/chat.css';
import '../styles/composer.css';
import '../styles/overlays.css';

// The one engine of this Page: it keeps "始终允许" in the Page's storage and tells the views through window events.
installAgentParts(runEngine(createEngine({ storage: localStorage })));
const { store, persistence } = startPersistence(createStore);
applyTheme(store.getState().settings.theme);
applyAccent(store.getState().settings.accent);
// Started before the first render so the credential lookups run while it happens.
const gateDecision = decideGate(store.getState().settings);

createRoot(document.getElementById('root')!).render(
  <ErrorBoundary>
    <StoreProvider store={store}>
      <PersistenceContext.Provider value={persistence}>
        <App gateDecision={gateDecision} />
      </PersistenceContext.Provider>
    </StoreProvider>
  </ErrorBoundary>,
);
