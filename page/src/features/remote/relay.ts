// The Page's one relay session, wired to the Host bridge and the vendor service.
import { dbg, getInvoke, machineName, platformFetch } from '../../host/hostBridge';
import { getShell } from '../../host/shell';
import { DEFAULT_VENDOR_BASE_URL } from '../../engine';
import { DEFAULT_TIMING, RelayClient, type PhoneEvent, type RelayHooks, type StatusListener } from './relayClient';

let baseOf: () => string = () => DEFAULT_VENDOR_BASE_URL;

/** Where the vendor service lives; read again for every request, so a settings change applies. */
export function setRelayBase(base: () => string): void {
  baseOf = base;
}

async function saveFile(name: string, contentB64: string): Promise<string> {
  const invoke = await getInvoke();
  if (!invoke) throw new Error('预览环境无文件系统能力');
  try {
    return await invoke('remote_save_file', { name, contentB64 });
  } catch (e) {
    throw e instanceof Error ? e : new Error(String(e));
  }
}

const client = new RelayClient({
  base: () => baseOf().replace(/\/+$/, ''),
  fetch: platformFetch,
  log: dbg,
  machineName,
  version: async () => (await getShell()?.app.version()) ?? '',
  saveFile,
  randomBytes: (bytes) => crypto.getRandomValues(bytes),
  timing: DEFAULT_TIMING,
});

export const relay = {
  ensureStarted: (hooks?: RelayHooks) => client.ensureStarted(hooks),
  stop: () => client.stop(),
  restart: () => client.restart(),
  currentStatus: () => client.currentStatus(),
  subscribe: (listener: StatusListener) => client.subscribe(listener),
  phoneLink: () => client.phoneLink(),
  sendToPhone: (event: PhoneEvent) => client.sendToPhone(event),
};
