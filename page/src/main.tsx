import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { ErrorBoundary } from './app/ErrorBoundary';
import { restoreState, startSnapshotWriter } from './app/persistence';
import { StoreProvider } from './app/store';
import { applyAccent, applyTheme } from './app/theme';
import { createStore } from './engine/state/store';
import './engine/wiring';
import './vendor';
import './styles/theme.css';
import './styles/layout.css';
import './styles/chat.css';
import './styles/composer.css';
import './styles/overlays.css';

const store = createStore(restoreState());
applyTheme(store.getState().settings.theme);
applyAccent(store.getState().settings.accent);
startSnapshotWriter(store);

createRoot(document.getElementById('root')!).render(
  <ErrorBoundary>
    <StoreProvider store={store}>
      <App />
    </StoreProvider>
  </ErrorBoundary>,
);
