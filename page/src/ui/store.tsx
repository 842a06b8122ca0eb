// The React face of the application store and of the engine: components read state and dispatch
// through useStore, and reach the engine that runs their turns through useEngine.
import { createContext, useContext, useState, useSyncExternalStore, type ReactNode } from 'react';
import { createEngine, createStore, type AppState, type Dispatch, type Engine, type Store } from '../engine';

export interface StoreValue {
  state: AppState;
  dispatch: Dispatch;
  store: Store;
}

const StoreContext = createContext<Store | null>(null);
const EngineContext = createContext<Engine | null>(null);

/** Without a store or an engine (a test, a harness page) the provider builds its own, for its subtree only. */
export function StoreProvider({ store, engine, children }: { store?: Store; engine?: Engine; children?: ReactNode }) {
  const [own] = useState(() => store ?? createStore());
  const [ownEngine] = useState(() => engine ?? createEngine());
  return (
    <EngineContext.Provider value={ownEngine}>
      <StoreContext.Provider value={own}>{children}</StoreContext.Provider>
    </EngineContext.Provider>
  );
}

export function useStore(): StoreValue {
  const store = useContext(StoreContext);
  if (!store) throw new Error('useStore must be used within StoreProvider');
  const state = useSyncExternalStore(store.subscribe, store.getState, store.getState);
  return { state, dispatch: store.dispatch, store };
}

export function useEngine(): Engine {
  const engine = useContext(EngineContext);
  if (!engine) throw new Error('useEngine must be used within StoreProvider');
  return engine;
}
