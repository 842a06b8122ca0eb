// The account avatar at the foot of the sidebar: a click opens the account dialog.
import { useState } from 'react';
import { useStore } from '../../ui/store';
import { toast } from '../../ui/windowEvents';
import { vendorBaseUrl } from '../../engine';
import { isSignedIn } from '../../ui/account/account';
import { replaceAvatar } from './AccountBody';
import { AccountDialog } from './AccountDialog';
import { Avatar } from './Avatar';

export function SidebarAvatar() {
  const { state } = useStore();
  const base = vendorBaseUrl(state.settings);
  const [dialog, setDialog] = useState(false);

  const pick = async () => {
    setDialog(false);
    if (!(await isSignedIn())) {
      toast('请先在 设置 中登录平台账号，再更换头像');
      return;
    }
    const message = await replaceAvatar(base, { done: '头像已更新（256×256 已上传云端）', refused: '头像上传失败' });
    if (message) toast(message);
  };

  return (
    <>
      <span className="sidebar__avatar">
        <Avatar size={30} title="账号" onClick={() => setDialog(true)} />
      </span>
      {dialog && <AccountDialog onChangeAvatar={() => void pick()} onClose={() => setDialog(false)} />}
    </>
  );
}
