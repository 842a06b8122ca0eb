// Frames of the pages whose working parts come from the vendor client: account, about and plans.
// Each draws its fixed head and notes, then the body the vendor client registered.
import { useEffect, useState } from 'react';
import { credentials } from '../../host/hostBridge';
import { ACCOUNT_TOKEN_KEY, credentialStoreName, osName } from '../../engine';
import { Logo } from '../../ui/icons';
import { emit } from '../../ui/windowEvents';
import { useAppVersion } from '../../ui/useAppVersion';
import { readKey, RELEASE_CHANNEL_KEY } from '../../ui/storage';
import { Card, Field, Note } from '../../ui/controls';
import { settingsSlot } from '../../ui/slots';

function AccountState() {
  const [state, setState] = useState<'checking' | 'in' | 'out'>('checking');
  const [name, setName] = useState('');
  useEffect(() => {
    let stale = false;
    void (async () => {
      const token = await credentials.get(ACCOUNT_TOKEN_KEY).catch(() => null);
      const shown = token ? await credentials.get('platform.name').catch(() => null) : null;
      if (stale) return;
      setName(shown ?? '');
      setState(token ? 'in' : 'out');
    })();
    return () => {
      stale = true;
    };
  }, []);
  if (state === 'checking') return <p className="set-empty">检查登录状态…</p>;
  return <Field label={state === 'in' ? name || '已登录' : '未登录'} desc={state === 'in' ? undefined : '登录后可使用官方 Norvel 模型与官方用量统计。'} />;
}

export function AccountPage() {
  const Body = settingsSlot('account');
  return (
    <>
      <Note>
        账号即 Quvera 官网账号（邮箱 + 密码）。登录后可使用官方 Norvel 系列模型；登录凭据只保存在 {credentialStoreName()}。
      </Note>
      <Card>{Body ? <Body /> : <AccountState />}</Card>
    </>
  );
}

export function AboutPage() {
  const Body = settingsSlot('about');
  const version = useAppVersion();
  const channel = readKey(RELEASE_CHANNEL_KEY) === 'beta' ? 'beta' : 'stable';
  return (
    <>
      <div className="about-head">
        <Logo size={44} />
        <div>
          <h3>Quvera Desktop Agent</h3>
          <p className="set-field__desc">{version ? `v${version}` : '版本未知'} · x64 · {channel}</p>
          <p className="set-field__desc">常驻 {osName()} 的个人 AI 工作系统：交给它目标，它会规划、执行并验证。</p>
        </div>
      </div>
      {Body ? (
        <Body />
      ) : (
        <Card>
          <Field label="检查更新" desc="发现新版本会自动后台下载，完成后弹窗一键安装">
            <button type="button" className="btn" onClick={() => emit('quv-check-update')}>检查更新</button>
          </Field>
          <Field label="预览更新弹窗" desc="演示新版本下载完成后的弹窗（置顶展示，可一键跳转官网下载）">
            <button type="button" className="btn" onClick={() => emit('quv-preview-update-modal')}>预览更新弹窗</button>
          </Field>
        </Card>
      )}
    </>
  );
}

export function PlansPage() {
  const Body = settingsSlot('plans');
  return Body ? <Body /> : <Note>官方套餐与积分包：登录平台账号后在此查看与订阅。</Note>;
}
