// The vendor account: password login, sign-out, the account record and its avatar.
// The token and display name live only in the system credential store.
import { credentials } from '../../host/hostBridge';
import { platformFetch } from '../../host/platformFetch';
import { ACCOUNT_TOKEN_KEY } from '../../engine';

const ACCOUNT_NAME_KEY = 'platform.name';
const AVATAR_KEY = 'platform.avatar';
const AVATAR_EVENT = 'quv-avatar-changed';
const ACCOUNT_EVENT = 'quv-account-changed';

/** A view that misses the news only shows stale account parts; it never undoes the sign-in. */
function accountChanged(): void {
  try {
    window.dispatchEvent(new CustomEvent(ACCOUNT_EVENT));
  } catch {
    // No window to tell (outside the Page).
  }
}

/** Called after every sign-in and sign-out. */
export function onAccountChange(cb: () => void): () => void {
  window.addEventListener(ACCOUNT_EVENT, cb);
  return () => window.removeEventListener(ACCOUNT_EVENT, cb);
}

async function jsonOf(res: Response): Promise<Record<string, unknown>> {
  try {
    const body = await res.json();
    return body && typeof body === 'object' ? (body as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export async function accountToken(): Promise<string | null> {
  const token = await credentials.get(ACCOUNT_TOKEN_KEY).catch(() => null);
  return token ? token : null;
}

export async function isSignedIn(): Promise<boolean> {
  return (await accountToken()) !== null;
}

export async function accountName(): Promise<string | null> {
  return credentials.get(ACCOUNT_NAME_KEY).catch(() => null);
}

/**
 * Keeps the token and name in the credential store. When the store refuses (no Secret Service,
 * no Credential Manager) nothing half-stored is left behind and the answer says why, in the
 * user's words: the account stays signed out rather than signed in for one run only.
 */
export async function storeDeviceLogin(token: string, name: string): Promise<{ ok: true } | { ok: false; message: string }> {
  try {
    await credentials.set(ACCOUNT_TOKEN_KEY, token);
    await credentials.set(ACCOUNT_NAME_KEY, name);
  } catch (e) {
    await credentials.delete(ACCOUNT_TOKEN_KEY).catch(() => {});
    return { ok: false, message: credentialStoreFailure(e) };
  }
  accountChanged();
  return { ok: true };
}

function credentialStoreFailure(e: unknown): string {
  const reason = e instanceof Error ? e.message : String(e);
  return `登录凭据无法保存，仍保持未登录：${reason || '系统凭据存储不可用'}`;
}

export type LoginResult = { ok: true; name: string } | { ok: false; message: string };

export async function passwordLogin(base: string, email: string, password: string): Promise<LoginResult> {
  const trimmed = email.trim();
  let res: Response;
  try {
    res = await platformFetch(`${base}/api/auth/login`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email: trimmed, pwd: password }),
    });
  } catch (e) {
    return { ok: false, message: e instanceof Error ? e.message : String(e) };
  }
  const body = await jsonOf(res);
  if (res.ok && typeof body.token === 'string' && body.token) {
    const name = typeof body.name === 'string' && body.name ? body.name : trimmed;
    const stored = await storeDeviceLogin(body.token, name);
    if (!stored.ok) return stored;
    return { ok: true, name };
  }
  const message = typeof body.message === 'string' && body.message ? body.message : `登录失败(${res.status})`;
  return { ok: false, message };
}

/** Forgets the account; the avatar stays for the next sign-in. */
export async function signOut(): Promise<void> {
  await credentials.delete(ACCOUNT_TOKEN_KEY).catch(() => {});
  await credentials.delete(ACCOUNT_NAME_KEY).catch(() => {});
  accountChanged();
}

async function fetchAccount(base: string): Promise<Record<string, unknown> | null> {
  const token = await accountToken();
  if (!token) return null;
  try {
    const res = await platformFetch(`${base}/api/me`, { headers: { Authorization: `Bearer ${token}` } });
    if (!res.ok) return null;
    const body = await res.json();
    return body && typeof body === 'object' ? body : null;
  } catch {
    return null;
  }
}

/** Fetches the account and keeps its avatar; answers whether an avatar was stored. */
export async function refreshAvatar(base: string): Promise<boolean> {
  const me = await fetchAccount(base);
  if (me && typeof me.avatar === 'string' && me.avatar) {
    setStoredAvatar(me.avatar);
    return true;
  }
  return false;
}

export type UploadResult = { ok: true; avatar: string } | { ok: false; message: string };

export async function uploadAvatar(base: string, dataAddress: string): Promise<UploadResult> {
  const token = await accountToken();
  if (!token) return { ok: false, message: '请先登录平台账号' };
  const res = await platformFetch(`${base}/api/agent/avatar`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: JSON.stringify({ data: dataAddress }),
  });
  const body = await jsonOf(res);
  if (res.ok && body.ok === true && typeof body.avatar === 'string') {
    setStoredAvatar(body.avatar);
    return { ok: true, avatar: body.avatar };
  }
  return { ok: false, message: typeof body.message === 'string' && body.message ? body.message : `上传失败(${res.status})` };
}

// ---- avatar storage and display -------------------------------------------------------------

export function storedAvatar(): string | null {
  try {
    return localStorage.getItem(AVATAR_KEY);
  } catch {
    return null;
  }
}

function setStoredAvatar(value: string): void {
  try {
    localStorage.setItem(AVATAR_KEY, value);
  } catch {
    // Storage full or blocked: the avatar shows until the page reloads.
  }
  window.dispatchEvent(new CustomEvent(AVATAR_EVENT));
}

export function onAvatarChange(cb: () => void): () => void {
  window.addEventListener(AVATAR_EVENT, cb);
  return () => window.removeEventListener(AVATAR_EVENT, cb);
}

/** The address a stored avatar is drawn from; null means the built-in picture. */
export function avatarAddress(base: string, stored: string | null): string | null {
  if (!stored) return null;
  if (stored.startsWith('/')) return base.replace(/\/+$/, '') + stored;
  return stored;
}
