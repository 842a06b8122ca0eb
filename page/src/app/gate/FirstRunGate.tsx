// The first-run gate: sign in through the vendor website, or go on with an API key.
import { useEffect, useRef, useState } from 'react';
import { openInBrowser } from '../../host/hostBridge';
import { DEFAULT_CONTEXT_WINDOW, vendorBaseUrl } from '../../engine';
import { Logo } from '../../ui/icons';
import { useStore } from '../../ui/store';
import { openSettings } from '../../ui/windowEvents';
import { OPENAI_BASE } from '../../features/settings/modelForms';
import { deviceCode, loginAddress, startDeviceLogin, type LoginWatch } from './deviceLogin';

const COPIED_MS = 1600;

type Screen =
  | { kind: 'choice' }
  | { kind: 'waiting'; url: string; network: string }
  | { kind: 'expired' }
  | { kind: 'unsaved'; message: string }
  | { kind: 'unreachable'; message: string };

export function FirstRunGate({ onPass }: { onPass: () => void }) {
  const { state, dispatch } = useStore();
  const [screen, setScreen] = useState<Screen>({ kind: 'choice' });
  const [copied, setCopied] = useState(false);
  const watch = useRef<LoginWatch | null>(null);
  const base = vendorBaseUrl(state.settings);

  useEffect(() => () => watch.current?.stop(), []);

  const start = () => {
    watch.current?.stop();
    const code = deviceCode();
    const url = loginAddress(base, code);
    setScreen({ kind: 'waiting', url, network: '' });
    watch.current = startDeviceLogin(base, code, {
      network: (text) => setScreen((s) => (s.kind === 'waiting' ? { ...s, network: text } : s)),
      expired: () => setScreen({ kind: 'expired' }),
      signedIn: onPass,
      storeFailed: (message) => setScreen({ kind: 'unsaved', message }),
      unreachable: (message) => setScreen({ kind: 'unreachable', message }),
    });
  };
  const withKey = () => {
    // The official kind has no key field: a user who came with a key lands on a form
    // that takes one.
    const p = state.settings.provider;
    if (p.kind === 'quvera') {
      dispatch({
        type: 'patch_settings',
        patch: {
          provider: { ...p, kind: 'openai_compatible', endpoint: OPENAI_BASE, modelId: '' },
          modelId: '',
          contextLimitTokens: DEFAULT_CONTEXT_WINDOW,
        },
      });
    }
    openSettings(dispatch, 'models');
    onPass();
  };
  const back = () => {
    watch.current?.stop();
    setScreen({ kind: 'choice' });
  };
  const copy = (url: string) => {
    void navigator.clipboard
      ?.writeText(url)
      .then(() => {
        setCopied(true);
        setTimeout(() => setCopied(false), COPIED_MS);
      })
      .catch(() => {});
  };

  return (
    <div className="gate" role="dialog" aria-label="登录">
      <div className="gate__card">
        <div className="gate__mark">
          <Logo size={52} />
        </div>
        <h1 className="gate__title">Quvera</h1>
        <p className="gate__tagline">Your work, wherever you are.</p>

        {screen.kind === 'choice' && (
          <>
            <button className="btn btn--primary gate__btn" onClick={start}>
              平台官网登录
            </button>
            <button className="btn gate__btn" onClick={withKey}>
              使用 API Key 直接进入
            </button>
            <p className="gate__note">
              注册平台账号即赠送体验积分；使用官方模型时按实际用量从账号积分中扣除，自备 API Key 的模型不消耗积分。
            </p>
          </>
        )}

        {screen.kind === 'waiting' && (
          <>
            <p className="gate__status">已在浏览器打开官网登录页，请完成登录</p>
            <p className="gate__sub">登录成功后这里会自动进入，无需其他操作</p>
            <div className="gate__url" title="点击复制" onClick={() => copy(screen.url)}>
              {screen.url}
            </div>
            <div className="gate__row">
              <button className="btn btn--sm" onClick={() => void openInBrowser(screen.url).catch(() => {})}>
                重新打开浏览器
              </button>
              <button className="btn btn--sm" onClick={() => copy(screen.url)}>
                {copied ? '已复制 ✓' : '复制链接'}
              </button>
            </div>
            <p className="gate__wait">
              <span className="spinner" /> 正在等候登录结果…（10 分钟内有效）
            </p>
            {screen.network && <p className="gate__net">网络提示：{screen.network}</p>}
          </>
        )}

        {screen.kind === 'unreachable' && (
          <>
            <p className="gate__status">无法连接云端服务，暂时不能登录</p>
            <p className="gate__net" role="alert">
              {screen.message || '服务没有应答'}
            </p>
            <p className="gate__sub">可以改用自己的 API Key 直接进入，或稍后重试。</p>
            <button className="btn btn--primary gate__btn" onClick={withKey}>
              使用 API Key 直接进入
            </button>
            <button className="btn gate__btn" onClick={start}>
              重试
            </button>
          </>
        )}

        {screen.kind === 'expired' && (
          <>
            <p className="gate__status">授权已超时或过期</p>
            <button className="btn btn--primary gate__btn" onClick={start}>
              重新发起登录
            </button>
          </>
        )}

        {screen.kind === 'unsaved' && (
          <>
            <p className="gate__status">登录未完成</p>
            <p className="gate__net" role="alert">
              {screen.message}
            </p>
            <p className="gate__sub">
              请先让系统凭据存储可用（Linux 上为 Secret Service 密钥环服务），再重新登录；也可以改用 API Key 进入。
            </p>
            <button className="btn btn--primary gate__btn" onClick={start}>
              重新发起登录
            </button>
          </>
        )}

        {screen.kind !== 'choice' && (
          <button className="btn btn--ghost gate__back" onClick={back}>
            返回
          </button>
        )}
      </div>
    </div>
  );
}
