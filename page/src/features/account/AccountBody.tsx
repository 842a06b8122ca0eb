// The account page's working part: password sign-in, the signed-in card with its avatar, sign-out.
import { useEffect, useState } from 'react';
import { getInvoke, getShell } from '../../host/shell';
import { useStore } from '../../ui/store';
import { officialModelAfterSignIn, vendorBaseUrl } from '../../engine';
import { Field } from '../../ui/controls';
import { accountName, accountToken, passwordLogin, refreshAvatar, signOut, uploadAvatar } from '../../ui/account/account';
import { base64ToBytes, compressAvatar, mimeOf } from './avatarImage';
import { AvatarDialog } from './AccountDialog';
import { Avatar } from './Avatar';

type View = 'checking' | 'in' | 'out';

/** Picks, compresses and uploads a new avatar; answers the message to show. */
export async function replaceAvatar(base: string, texts: { done: string; refused: string }): Promise<string | null> {
  try {
    const shell = getShell();
    if (!shell) throw new Error('预览环境无法选择文件');
    const picked = await shell.dialog.open({
      multiple: false,
      title: '选择头像图片',
      filters: [{ name: '图片', extensions: ['png', 'jpg', 'jpeg', 'webp'] }],
    });
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (!path) return null;
    const invoke = await getInvoke();
    if (!invoke) throw new Error('预览环境无法读取文件');
    const b64 = await invoke('read_file_b64', { path });
    const data = await compressAvatar(base64ToBytes(b64), mimeOf(path));
    const result = await uploadAvatar(base, data);
    return result.ok ? texts.done : result.message || texts.refused;
  } catch (e) {
    return `更换头像失败：${e instanceof Error ? e.message : String(e)}`;
  }
}

export function AccountBody() {
  const { state, dispatch } = useStore();
  const base = vendorBaseUrl(state.settings);
  const [view, setView] = useState<View>('checking');
  const [name, setName] = useState('');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [dialog, setDialog] = useState(false);
  const [notice, setNotice] = useState('');

  useEffect(() => {
    let stale = false;
    void (async () => {
      if (!(await accountToken())) {
        if (!stale) setView('out');
        return;
      }
      const shown = await accountName();
      if (stale) return;
      setName(shown ?? '');
      await refreshAvatar(base);
      if (!stale) setView('in');
    })();
    return () => {
      stale = true;
    };
  }, [base]);

  const login = async () => {
    setBusy(true);
    setError('');
    // passwordLogin answers its failures, but nothing may leave the button on "登录中…".
    const result = await passwordLogin(base, email, password).catch(
      (e: unknown) => ({ ok: false, message: e instanceof Error ? e.message : String(e) }) as const,
    );
    setBusy(false);
    if (!result.ok) {
      setError(result.message);
      return;
    }
    setName(result.name);
    setView('in');
    setPassword('');
    const official = officialModelAfterSignIn(state.settings);
    if (official) dispatch({ type: 'patch_settings', patch: official });
    await refreshAvatar(base);
  };

  const changeAvatar = async () => {
    setDialog(false);
    const message = await replaceAvatar(base, { done: '头像已更新（256×256 1:1 已上云，即刻生效）', refused: '上传失败' });
    if (message) setNotice(message);
  };

  if (view === 'checking') return <p className="set-empty">检查登录状态…</p>;
  if (view === 'in') {
    return (
      <>
        <Field label={<span className="vendor-account"><Avatar size={56} title="点击修改头像" onClick={() => setDialog(true)} /> {name || '已登录'}</span>}
          desc="点击头像可修改（自动压缩至 256×256 1:1 上传云端，即刻生效）">
          <button type="button" className="btn" onClick={() => void signOut().then(() => setView('out'))}>退出登录</button>
        </Field>
        {notice && <p className="set-field__desc">{notice}</p>}
        {dialog && <AvatarDialog onPick={() => void changeAvatar()} onClose={() => setDialog(false)} />}
      </>
    );
  }
  return (
    <form className="vendor-login" onSubmit={(e) => {
      e.preventDefault();
      if (!busy && email.trim() && password) void login();
    }}>
      <Field label="邮箱">
        <input className="field" type="text" value={email} placeholder="you@example.com" onChange={(e) => setEmail(e.target.value)} />
      </Field>
      <Field label="密码">
        <input className="field" type="password" value={password} placeholder="Quvera 官网账号密码" onChange={(e) => setPassword(e.target.value)} />
      </Field>
      {error && <p className="vendor-error" style={{ color: 'var(--danger)' }}>{error}</p>}
      <button type="submit" className="btn btn--primary" disabled={busy || !email.trim() || !password}>{busy ? '登录中…' : '登录'}</button>
    </form>
  );
}
