// Start-up steps of the app root that do not draw anything.
import { credentials, fs } from '../host/hostBridge';
import { ACCOUNT_TOKEN_KEY, providerCredentialKey, type Conversation, type Dispatch, type Preview, type Settings } from '../engine';
import { isHtmlPath, newestPreviewable, unfixBackground } from '../features/preview/address';
import { takeEarlyCredential } from './earlyCredentials';
import { isSetUpLocalServer } from '../ui/localServers';
import { INSPECTOR_WIDTH_KEY, readKey } from '../ui/storage';

export type GateStatus = 'checking' | 'show' | 'pass';

export function applyStoredInspectorWidth(): void {
  const value = readKey(INSPECTOR_WIDTH_KEY);
  if (value && /^\d+px$/.test(value)) document.documentElement.style.setProperty('--inspector-width', value);
}

async function hasSecret(key: string): Promise<boolean> {
  try {
    const value = await (takeEarlyCredential(key) ?? credentials.get(key));
    return typeof value === 'string' && value !== '';
  } catch {
    return false;
  }
}

/**
 * Whether the first-run gate shows; both lookups are asked at once. It passes when an account
 * token or a key for the active provider is stored, or when the provider is a server on this
 * computer that the user has set up (it answered, or listed the model): such a server needs no key.
 */
export function decideGate(settings: Settings): Promise<'show' | 'pass'> {
  const p = settings.provider;
  if (isSetUpLocalServer(p)) return Promise.resolve('pass');
  const lookups = [hasSecret(ACCOUNT_TOKEN_KEY)];
  if (p) lookups.push(hasSecret(providerCredentialKey(p.kind, p.endpoint, p.modelId)));
  return Promise.all(lookups).then((found) => (found.some(Boolean) ? 'pass' : 'show'));
}

const PREVIEW_READ_BYTES = 4000000;

/**
 * Shows the newest previewable file of a conversation, or clears the zone when it has none. A
 * file shown before a restart was saved without its content: that file is read again instead.
 */
export async function previewNewestArtifact(
  conv: Conversation | undefined,
  dispatch: Dispatch,
  stale: () => boolean,
  current: Preview | null = null,
): Promise<void> {
  const restored = current?.path && current.html === null && current.text === null ? { path: current.path, name: current.title } : null;
  const artifact = newestPreviewable(conv) ?? restored;
  if (!artifact) {
    dispatch({ type: 'task_preview_clear' });
    return;
  }
  let content: string;
  try {
    content = await fs.read(artifact.path, PREVIEW_READ_BYTES);
  } catch {
    return; // the current preview stays
  }
  if (stale()) return;
  const html = isHtmlPath(artifact.path);
  dispatch({
    type: 'task_preview_set',
    title: artifact.name,
    html: html ? unfixBackground(content) : null,
    text: html ? null : content,
    url: null,
    path: artifact.path,
  });
}
