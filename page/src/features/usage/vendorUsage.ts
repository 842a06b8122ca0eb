// Vendor calls of the usage views: the usage summary and the points balance, both with the
// account token; without a token nothing is sent and the result is null.
import { credentials, platformFetch } from '../../host/hostBridge';
import { ACCOUNT_TOKEN_KEY } from '../../engine';
import { normalizeSummary, type UsageSummary } from './summary';

const USAGE_TIMEOUT_MS = 15_000;
// An answer larger than this is not a usage summary; reading stops there.
const MAX_BODY_CHARS = 4_000_000;

export async function accountToken(): Promise<string | null> {
  try {
    const token = await credentials.get(ACCOUNT_TOKEN_KEY);
    return typeof token === 'string' && token ? token : null;
  } catch {
    return null;
  }
}

async function getJson(url: string, token: string, signal?: AbortSignal): Promise<unknown> {
  const res = await platformFetch(url, { headers: { Authorization: `Bearer ${token}` }, signal });
  if (!res.ok) return null;
  const body = await res.text();
  if (body.length > MAX_BODY_CHARS) return null;
  return JSON.parse(body) as unknown;
}

export async function fetchUsageSummary(base: string): Promise<UsageSummary | null> {
  const token = await accountToken();
  if (!token) return null;
  const abort = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<null>((resolve) => {
    timer = setTimeout(() => {
      abort.abort();
      resolve(null);
    }, USAGE_TIMEOUT_MS);
  });
  try {
    const answer = await Promise.race([getJson(`${base}/api/usage`, token, abort.signal).catch(() => null), timeout]);
    return normalizeSummary(answer);
  } finally {
    clearTimeout(timer);
  }
}

export async function fetchPoints(base: string): Promise<number | null> {
  const token = await accountToken();
  if (!token) return null;
  try {
    const answer = await getJson(`${base}/api/cards/info`, token);
    const points = answer && typeof answer === 'object' ? (answer as { points?: unknown }).points : undefined;
    return typeof points === 'number' && Number.isFinite(points) ? points : null;
  } catch {
    return null;
  }
}
