// The React face of the application store: components read state and dispatch through useStore.
import { createContext, useContext, useState, useSyncExternalStore, type ReactNode } from 'react';
import { createStore, type AppState, type Dispatch, type Store } from '../engine';

export interface StoreValue {
  state: AppState;
  dispatch: Dispatch;
  store: Store;
}

const StoreContext = createContext<Store | null>(null);

export function StoreProvider({ store, children }: { store?: Store; children?: ReactNode }) {
  const [own] = useState(() => store ?? createStore());
  return <StoreContext.Provider value={own}>{children}</StoreContext.Provider>;
}

export function useStore(): StoreValue {
  const store = useContext(StoreContext);
  if (!store) throw new Error('useStore must be used within StoreProvider');
  const state = useSyncExternalStore(store.subscribe, store.getState, store.getState);
  return { state, dispatch: store.dispatch, store };
}
