// Page-wide window events ("quv-" + name) and abortable waits. Both are harmless outside a browser.

/** Where the engine's page-wide notices go (the app's toasts, the plans window). */
export interface EngineEvents {
  emit(name: string, detail?: unknown): void;
}

export interface Clock {
  now(): number;
}

function emitWindowEvent(name: string, detail?: unknown): void {
  try {
    if (typeof window === 'undefined' || typeof window.dispatchEvent !== 'function') return;
    window.dispatchEvent(new CustomEvent(name, { detail }));
  } catch {
    // A listener's failure is its own.
  }
}

export function toast(text: string): void {
  emitWindowEvent('quv-toast', text);
}

export { sleep } from '../host/timing';
