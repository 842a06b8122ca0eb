// Global keyboard shortcuts: Ctrl (or Meta) + K / N / I / ",", and Escape for the settings view.
import type { Store } from '../engine';

export function installShortcuts(store: Store): () => void {
  const onKey = (e: KeyboardEvent) => {
    const { dispatch, getState } = store;
    if (e.key === 'Escape') {
      if (getState().settingsOpen) dispatch({ type: 'set_settings', open: false });
      return;
    }
    if (!(e.ctrlKey || e.metaKey)) return;
    const key = e.key.toLowerCase();
    if (key === 'k') dispatch({ type: 'set_palette', open: !getState().paletteOpen });
    else if (key === 'n') dispatch({ type: 'new_conversation' });
    else if (key === 'i') dispatch({ type: 'toggle_inspector' });
    else if (key === ',') dispatch({ type: 'set_settings', open: true });
    else return;
    e.preventDefault();
  };
  window.addEventListener('keydown', onKey);
  return () => window.removeEventListener('keydown', onKey);
}
