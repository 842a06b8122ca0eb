// A framework-free store around the reducer: the engine and tests use it directly, the
// React provider subscribes to it.
import type { Action, Dispatch } from './actions';
import { reducer } from './reducer';
import type { AppState } from './types';
import { initialState } from './welcome';

export interface Store {
  getState(): AppState;
  dispatch: Dispatch;
  subscribe(listener: () => void): () => void;
}

export function createStore(initial: AppState = initialState()): Store {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    getState: () => state,
    dispatch: (action: Action) => {
      const next = reducer(state, action);
      if (next === state) return;
      state = next;
      for (const listener of [...listeners]) {
        try {
          listener();
        } catch {
          // A failing subscriber must not break the dispatcher or the others.
        }
      }
    },
    subscribe: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
