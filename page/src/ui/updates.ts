// Version manifests on the vendor service: is there a newer version than this one?
import { platformFetch } from '../host/platformFetch';
import { readKey, RELEASE_CHANNEL_KEY } from './storage';

const VERSION = /^\d+\.\d+\.\d+$/;

export function compareVersions(a: string, b: string): number {
  const pa = a.split('.');
  const pb = b.split('.');
  for (let i = 0; i < 3; i++) {
    const x = Number(pa[i]) || 0;
    const y = Number(pb[i]) || 0;
    if (x !== y) return x < y ? -1 : 1;
  }
  return 0;
}

function releaseChannel(): 'stable' | 'beta' {
  return readKey(RELEASE_CHANNEL_KEY) === 'beta' ? 'beta' : 'stable';
}

export interface UpdateInfo {
  version: string;
  dl: string;
}

export async function manifestCheck(
  base: string,
  current: string,
  channel: 'stable' | 'beta' = releaseChannel(),
  fetcher: (url: string) => Promise<Response> = (url) => platformFetch(url),
): Promise<UpdateInfo | null> {
  const urls = channel === 'beta' ? [`${base}/updates/latest-beta.json`, `${base}/desktop-version.json`] : [`${base}/desktop-version.json`];
  for (const url of urls) {
    let manifest: { version?: unknown; dl?: unknown };
    try {
      const res = await fetcher(url);
      if (!res.ok) continue;
      manifest = await res.json();
    } catch {
      continue;
    }
    if (typeof manifest?.version !== 'string' || !VERSION.test(manifest.version)) continue;
    if (compareVersions(manifest.version, current) <= 0) return null;
    return { version: manifest.version, dl: typeof manifest.dl === 'string' && manifest.dl ? manifest.dl : `${base}/dl` };
  }
  return null;
}
