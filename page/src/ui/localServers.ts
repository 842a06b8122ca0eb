// Servers on this computer that the user has set up without a key (one answered the connection
// test, or listed the model picked): with one of them active, the first-run gate lets the user in,
// as a stored key would.
import { isLocalEndpoint, providerCredentialKey, type ProviderSettings } from '../engine';
import { LOCAL_SERVERS_KEY, readKey, writeKey } from './storage';

const MAX_REMEMBERED = 12;

type Target = Pick<ProviderSettings, 'kind' | 'endpoint' | 'modelId'>;

function remembered(): string[] {
  try {
    const parsed: unknown = JSON.parse(readKey(LOCAL_SERVERS_KEY) ?? '[]');
    return Array.isArray(parsed) ? parsed.filter((v): v is string => typeof v === 'string') : [];
  } catch {
    return [];
  }
}

export function rememberLocalServer(target: Target): void {
  if (target.kind === 'quvera' || !target.modelId || !isLocalEndpoint(target.endpoint)) return;
  const name = providerCredentialKey(target.kind, target.endpoint, target.modelId);
  writeKey(LOCAL_SERVERS_KEY, JSON.stringify([name, ...remembered().filter((n) => n !== name)].slice(0, MAX_REMEMBERED)));
}

export function isSetUpLocalServer(target: Target | undefined): boolean {
  if (!target || target.kind === 'quvera' || !target.modelId || !isLocalEndpoint(target.endpoint)) return false;
  return remembered().includes(providerCredentialKey(target.kind, target.endpoint, target.modelId));
}
