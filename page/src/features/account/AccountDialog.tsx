// The account dialog opened from the sidebar's avatar: who is signed in and the avatar for a
// signed-in user, the way to the sign-in form for everyone else.
import { useEffect, useState } from 'react';
import { useStore } from '../../ui/store';
import { Icon } from '../../ui/icons';
import { showSettingsPage } from '../settings/pages';
import { accountName, isSignedIn } from '../../ui/account/account';
import { Avatar } from './Avatar';

/** Escape closes the topmost dialog only: the settings page under it stays open. */
function useEscape(onClose: () => void): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      onClose();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [onClose]);
}

type Account = { state: 'checking' } | { state: 'in'; name: string } | { state: 'out' };

function DialogHead({ title, onClose }: { title: string; onClose: () => void }) {
  return (
    <div className="account-dialog__head">
      <h3>{title}</h3>
      <button type="button" className="icon-btn" title="关闭" onClick={onClose}>
        <Icon.close size={14} />
      </button>
    </div>
  );
}

export function AccountDialog({ onChangeAvatar, onClose }: { onChangeAvatar: () => void; onClose: () => void }) {
  const { dispatch } = useStore();
  const [account, setAccount] = useState<Account>({ state: 'checking' });
  useEscape(onClose);
  useEffect(() => {
    let stale = false;
    void (async () => {
      const signedIn = await isSignedIn().catch(() => false);
      const name = signedIn ? await accountName().catch(() => null) : null;
      if (!stale) setAccount(signedIn ? { state: 'in', name: name ?? '' } : { state: 'out' });
    })();
    return () => {
      stale = true;
    };
  }, []);

  // The sign-in form lives on the settings' account page; the dialog leads there.
  const openAccountPage = () => {
    onClose();
    showSettingsPage('account');
    dispatch({ type: 'set_settings', open: true });
  };

  return (
    <div className="overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="dialog account-dialog" role="dialog" aria-modal="true" aria-label="账号">
        <DialogHead title="账号" onClose={onClose} />
        <div className="account-dialog__card">
          <Avatar size={56} title={account.state === 'in' ? '更换头像' : undefined} onClick={account.state === 'in' ? onChangeAvatar : undefined} />
          <div className="account-dialog__who">
            {account.state === 'checking' && <span className="account-dialog__muted">正在读取登录状态…</span>}
            {account.state === 'in' && (
              <>
                <strong>{account.name || '已登录'}</strong>
                <span className="account-dialog__muted">已登录 Quvera 平台账号</span>
              </>
            )}
            {account.state === 'out' && (
              <>
                <strong>未登录</strong>
                <span className="account-dialog__muted">登录平台账号后可使用官方模型，并同步头像与设置。</span>
              </>
            )}
          </div>
        </div>
        <div className="account-dialog__actions">
          {account.state === 'in' && (
            <>
              <button type="button" className="btn" onClick={onChangeAvatar}>更换头像</button>
              <button type="button" className="btn btn--ghost" onClick={openAccountPage}>账号设置</button>
            </>
          )}
          {account.state === 'out' && (
            <button type="button" className="btn btn--primary" onClick={openAccountPage}>登录</button>
          )}
          <button type="button" className="btn" onClick={onClose}>关闭</button>
        </div>
      </div>
    </div>
  );
}

export function AvatarDialog({ onPick, onClose }: { onPick: () => void; onClose: () => void }) {
  useEscape(onClose);
  return (
    <div className="overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="dialog account-dialog" role="dialog" aria-modal="true" aria-label="修改头像？">
        <DialogHead title="修改头像？" onClose={onClose} />
        <div className="account-dialog__picture">
          <Avatar size={84} title="点击选择新头像" onClick={onPick} />
        </div>
        <p className="account-dialog__muted">点击上方头像选择图片（自动压缩至 256×256 1:1 并上传，即刻生效）。</p>
        <div className="account-dialog__actions">
          <button type="button" className="btn btn--primary" onClick={onPick}>选择图片…</button>
          <button type="button" className="btn" onClick={onClose}>取消</button>
        </div>
      </div>
    </div>
  );
}
