// The LAN relay's link for phones on the same network: address, port and pairing key from the Host.
import type { LanInfo } from '../../host/records';
import { getInvoke } from '../../host/hostBridge';

export type { LanInfo };

/** What the Host's relay answers, or null outside the Host or when it cannot say. */
export async function lanInfo(renew = false): Promise<LanInfo | null> {
  const invoke = await getInvoke();
  if (!invoke) return null;
  try {
    const info = await invoke('remote_lan_info', { renew });
    return info && typeof info.key === 'string' ? info : null;
  } catch {
    return null;
  }
}

export function lanLink(address: string, port: number, key: string): string {
  return `http://${address}:${port}/?pair=${encodeURIComponent(key)}`;
}
