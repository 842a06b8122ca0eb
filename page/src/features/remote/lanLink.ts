// The LAN relay's link for phones on the same network: address, port and pairing key from the Host.
import { getInvoke } from '../../host/hostBridge';

export interface LanInfo {
  listening: boolean;
  port: number;
  addresses: string[];
  key: string;
}

/** What the Host's relay answers, or null outside the Host or when it cannot say. */
export async function lanInfo(renew = false): Promise<LanInfo | null> {
  const invoke = await getInvoke();
  if (!invoke) return null;
  try {
    const info = await invoke<LanInfo>('remote_lan_info', { renew });
    return info && typeof info.key === 'string' ? info : null;
  } catch {
    return null;
  }
}

export function lanLink(address: string, port: number, key: string): string {
  return `http://${address}:${port}/?pair=${encodeURIComponent(key)}`;
}
