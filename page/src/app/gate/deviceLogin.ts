// Device login: the user signs in on the vendor's page in the system browser, the Page polls
// until that session approves this device.
import { openInBrowser } from '../../host/hostBridge';
import { platformFetch } from '../../host/platformFetch';
import { storeDeviceLogin } from '../../ui/account/account';

const ALPHABET = 'ABCDEFGHJKMNPQRSTUVWXYZabcdefghjkmnpqrstuvwxyz23456789';
const CODE_LENGTH = 32;
const VALID_CODE = /^[A-Za-z0-9-]{8,64}$/;
const POLL_MS = 2000;
const LOGIN_WINDOW_MS = 600000;

export function deviceCode(): string {
  const bytes = new Uint8Array(CODE_LENGTH);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => ALPHABET[b % ALPHABET.length]).join('');
}

export function loginAddress(base: string, code: string): string {
  return `${base}/login?device=${encodeURIComponent(code)}`;
}

type PollAnswer = { state: 'ok'; token: string; name: string } | { state: 'expired' } | { state: 'pending'; network?: string };

async function pollOnce(base: string, code: string): Promise<PollAnswer> {
  if (!VALID_CODE.test(code)) return { state: 'expired' };
  let body: { status?: unknown; token?: unknown; name?: unknown };
  try {
    const res = await platformFetch(`${base}/api/device/poll?code=${encodeURIComponent(code)}`);
    try {
      body = await res.json();
    } catch {
      body = {};
    }
  } catch (e) {
    return { state: 'pending', network: e instanceof Error ? e.message : String(e) };
  }
  if (body?.status === 'ok' && typeof body.token === 'string' && body.token) {
    return { state: 'ok', token: body.token, name: typeof body.name === 'string' && body.name ? body.name : '用户' };
  }
  if (body?.status === 'expired') return { state: 'expired' };
  return { state: 'pending' };
}

export interface LoginWatch {
  stop(): void;
}

/**
 * Starts a login; `on` hears the network hint, expiry, success, and a token that could not be
 * stored (the gate stays: passing it without a stored token would sign in for one run only).
 */
export function startDeviceLogin(
  base: string,
  code: string,
  on: {
    network(text: string): void;
    expired(): void;
    signedIn(): void;
    storeFailed(message: string): void;
    /** The service did not answer the first poll: waiting ten minutes for it would be in vain. */
    unreachable(text: string): void;
  },
): LoginWatch {
  let stopped = false;
  let timer: ReturnType<typeof setInterval> | undefined;
  const deadline = Date.now() + LOGIN_WINDOW_MS;
  const watch: LoginWatch = {
    stop() {
      stopped = true;
      if (timer !== undefined) clearInterval(timer);
    },
  };
  // One poll first: the browser opens, and the wait begins, only once the service answers.
  void pollOnce(base, code).then((first) => {
    if (stopped) return;
    if (first.state === 'pending' && first.network !== undefined) {
      watch.stop();
      on.unreachable(first.network);
      return;
    }
    void openInBrowser(loginAddress(base, code)).catch(() => {});
    timer = setInterval(tick, POLL_MS);
  });
  const tick = () => {
    if (stopped) return;
    if (Date.now() > deadline) {
      watch.stop();
      on.expired();
      return;
    }
    void pollOnce(base, code).then(async (answer) => {
      if (stopped) return;
      if (answer.state === 'ok') {
        watch.stop();
        const stored = await storeDeviceLogin(answer.token, answer.name);
        if (stored.ok) on.signedIn();
        else on.storeFailed(stored.message);
      } else if (answer.state === 'expired') {
        watch.stop();
        on.expired();
      } else {
        on.network(answer.network ?? '');
      }
    });
  };
  return watch;
}
