// Credential lookups asked for before the application's code has loaded (the first-run gate's),
// handed to the first caller that needs the same key.
import { ACCOUNT_TOKEN_KEY, providerCredentialKey } from '../engine/keys';
import { getShell, type Invoke } from '../host/shell';

const asked = new Map<string, Promise<unknown>>();

/** Asks the Host for the keys the gate will look for, as far as the stored settings tell them. */
export function askGateCredentialsEarly(settings: unknown): void {
  // The shell as it is now (not the bridge's cached invoke): this runs before anything else has looked.
  const shell = getShell();
  if (typeof shell?.invoke !== 'function') return;
  const invoke = shell.invoke.bind(shell) as Invoke;
  const keys = [ACCOUNT_TOKEN_KEY];
  const p = (settings as { provider?: { kind?: unknown; endpoint?: unknown; modelId?: unknown } } | null)?.provider;
  if (p && typeof p.kind === 'string' && typeof p.endpoint === 'string' && typeof p.modelId === 'string') {
    keys.push(providerCredentialKey(p.kind, p.endpoint, p.modelId));
  }
  for (const key of keys) {
    const answer = invoke('credential_get', { key });
    answer.catch(() => {}); // whoever takes it sees the failure
    asked.set(key, answer);
  }
}

/** The early answer for `key`, once; later lookups ask the store again. */
export function takeEarlyCredential(key: string): Promise<unknown> | undefined {
  const answer = asked.get(key);
  asked.delete(key);
  return answer;
}
