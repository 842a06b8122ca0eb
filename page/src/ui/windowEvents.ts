// Window-level custom events through which distant components talk to each other.

export type WindowEventName =
  | 'quv-toast'
  | 'quv-open-settings'
  | 'quv-open-plans'
  | 'quv-send'
  | 'quv-edit'
  | 'quv-recall-add'
  | 'quv-computer-control'
  | 'quv-check-update'
  | 'quv-check-update-result'
  | 'quv-update-status'
  | 'quv-preview-update-modal'
  | 'quv-reveal-message';

export function emit(name: WindowEventName, detail?: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

export function on(name: WindowEventName, handler: (detail: unknown) => void): () => void {
  const listener = (e: Event) => handler((e as CustomEvent).detail);
  window.addEventListener(name, listener);
  return () => window.removeEventListener(name, listener);
}

export function toast(message: string): void {
  emit('quv-toast', message);
}

export function openSettings(dispatch: (a: { type: 'set_settings'; open: boolean }) => void, page?: string): void {
  dispatch({ type: 'set_settings', open: true });
  emit('quv-open-settings', page ? { page } : undefined);
}
