// The remote-device view: the phone links (vendor relay and LAN) as QR codes, the session's
// state, and the chat-bot channels to come.
import { useEffect, useRef, useState } from 'react';
import { clipboard } from '../../host/hostBridge';
import { platform } from '../../host/shell';
import { useStore } from '../../ui/store';
import { activeModelId, toast, vendorBaseUrl } from '../../engine';
import { Switch } from '../../ui/controls';
import { lanInfo, lanLink, type LanInfo } from './lanLink';
import { qrDataUrl } from './qr';
import { relay, setRelayBase } from './relay';
import type { RelayStatus } from './relayClient';
import './remote.css';
import { Icon } from '../../ui/icons';

function statusText(status: RelayStatus, detail?: string): string {
  if (status === 'starting') return '正在建立远程会话…';
  if (status === 'online') return '会话已就绪 · 等待手机扫码';
  if (status === 'phone') return '手机已连接 · 执行中';
  return detail || '远程会话异常';
}

async function copyText(text: string): Promise<void> {
  try {
    await clipboard.write(text);
  } catch {
    // Without the Host's clipboard (no display), the browser's own may still serve.
    await navigator.clipboard?.writeText(text);
  }
}

function CopyButton({ text, label = '复制链接' }: { text: string; label?: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(t);
  }, [copied]);
  return (
    <button
      className="remote__btn"
      disabled={!text}
      onClick={() => void copyText(text).then(() => setCopied(true), () => {})}
    >
      {copied ? <Icon.check size={14} /> : <Icon.copy size={14} />}
      {copied ? '已复制' : label}
    </button>
  );
}

function QrFrame({ image, alt = '移动端连接二维码', waiting = '生成二维码…' }: { image: string | null; alt?: string; waiting?: string }) {
  return (
    <div className="remote__qr">
      {image ? <img src={image} alt={alt} /> : <span className="remote__qr-wait">{waiting}</span>}
    </div>
  );
}

/** Where a phone link really leads, in the words the fallback line uses. */
export function linkReach(link: string): string {
  let url: URL;
  try {
    url = new URL(link);
  } catch {
    return '';
  }
  const host = url.hostname.replace(/^\[|\]$/g, '');
  if (/^(localhost|127\.\d+\.\d+\.\d+|::1)$/i.test(host) || host.endsWith('.localhost')) {
    return `链接指向本机 ${host}，手机打不开：请把服务地址改为手机能访问的地址`;
  }
  if (/^(10\.|192\.168\.|172\.(1[6-9]|2\d|3[01])\.)/.test(host)) return `${url.protocol.replace(':', '')}，仅同一局域网内可用`;
  return url.protocol === 'https:' ? 'https，外网可用' : 'http，未加密，外网可用';
}

function CloudCard({ modelId }: { modelId: string }) {
  const { store } = useStore();
  const [status, setStatus] = useState(() => relay.currentStatus());
  const [link, setLink] = useState('');
  const [image, setImage] = useState<string | null>(null);
  const shown = useRef('');

  useEffect(() => {
    let alive = true;
    setRelayBase(() => vendorBaseUrl(store.getState().settings));
    const refresh = () => {
      const next = relay.phoneLink();
      if (!next || next === shown.current) return;
      shown.current = next;
      setLink(next);
      void qrDataUrl(next).then((url) => {
        if (alive && shown.current === next) setImage(url);
      });
    };
    const off = relay.subscribe((s, detail) => {
      setStatus({ status: s, detail });
      refresh();
    });
    void relay.ensureStarted();
    refresh();
    return () => {
      alive = false;
      off();
    };
  }, [store]);

  const renew = () => {
    shown.current = '';
    setLink('');
    setImage(null);
    void relay.restart();
  };

  // A link is only worth showing once the relay holds the session it names.
  const registered = status.status === 'online' || status.status === 'phone';
  const shownLink = registered ? link : '';
  const reach = linkReach(shownLink);
  return (
    <section className="remote__card">
      <div className="remote__card-head">
        <h3>手机扫码连接</h3>
        <span className={`remote__status remote__status--${status.status}`} data-testid="remote-status">
          {statusText(status.status, status.detail)}
        </span>
      </div>
      <div className="remote__pair">
        <QrFrame
          image={registered ? image : null}
          waiting={status.status === 'starting' ? '正在连接中继…' : registered ? '生成二维码…' : '中继未连接，暂无二维码'}
        />
        <div className="remote__pair-side">
          <div className="remote__session">
            {registered ? '会话进行中 ' : '会话未建立 '}
            <span className="remote__chip">{platform() === 'windows' ? 'Windows x64' : 'Linux x64'}</span>
            <span className="remote__chip">{modelId}</span>
          </div>
          <p className="remote__warn">链接即凭据：只发给你自己的手机，泄露等同交出电脑控制权（可随时刷新会话作废）。</p>
          <button className="remote__btn remote__btn--primary" onClick={renew}>刷新会话</button>
          {registered ? (
            <p className="remote__fallback">无法扫码？可以在手机浏览器打开链接{reach ? `（${reach}）` : ''}。</p>
          ) : (
            <p className="remote__fallback">中继注册成功后，这里会显示手机链接与二维码；可点「刷新会话」重试。</p>
          )}
          <div className="remote__link" data-testid="remote-link">{shownLink}</div>
          <div className="remote__row">
            <button className="remote__btn" onClick={renew}>↻ 刷新二维码</button>
            <CopyButton text={shownLink} />
          </div>
        </div>
      </div>
    </section>
  );
}

function LanCard() {
  const [info, setInfo] = useState<LanInfo | null>(null);
  const [address, setAddress] = useState(0);
  const [image, setImage] = useState<string | null>(null);

  const load = (renew: boolean) =>
    void lanInfo(renew).then((next) => {
      setInfo(next);
      setAddress(0);
    });
  useEffect(() => load(false), []);

  const host = info?.addresses[address];
  const link = info && host ? lanLink(host, info.port, info.key) : '';
  useEffect(() => {
    let alive = true;
    setImage(null);
    if (link) void qrDataUrl(link).then((url) => alive && setImage(url));
    return () => {
      alive = false;
    };
  }, [link]);

  if (!info) return null;
  return (
    <section className="remote__card">
      <div className="remote__card-head">
        <h3>局域网直连</h3>
        <span className="remote__status">{info.listening ? '同一网络内可用' : '未启动'}</span>
      </div>
      {!info.listening ? (
        <p className="remote__muted">局域网中继未启动：端口 {info.port} 已被占用或不可用。</p>
      ) : !host ? (
        <p className="remote__muted">未找到局域网地址：请确认电脑已连接 Wi-Fi 或有线网络。</p>
      ) : (
        <div className="remote__pair">
          <QrFrame image={image} alt="局域网连接二维码" />
          <div className="remote__pair-side">
            <p className="remote__muted">手机与电脑连在同一 Wi-Fi 时扫码，任务直接交给本机，不经过云端。二维码里带有配对码，只有扫过码的手机能派单。</p>
            {info.addresses.length > 1 && (
              <div className="remote__row">
                {info.addresses.map((a, i) => (
                  <button key={a} className={`remote__chip${i === address ? ' remote__chip--on' : ''}`} onClick={() => setAddress(i)}>
                    {a}
                  </button>
                ))}
              </div>
            )}
            <div className="remote__link" data-testid="lan-link">{link}</div>
            <div className="remote__row">
              <CopyButton text={link} />
              <button className="remote__btn" onClick={() => load(true)}>更换配对码</button>
            </div>
            <p className="remote__muted">更换后，已配对的手机需要重新扫码。</p>
          </div>
        </div>
      )}
    </section>
  );
}

/** Whether turns started on this computer also show their permission requests on the phone. */
function ApprovalsCard() {
  const { state, dispatch } = useStore();
  const on = state.settings.approvalsOnPhone;
  return (
    <section className="remote__card" data-testid="phone-approvals">
      <div className="remote__card-head">
        <h3>在手机上审批</h3>
        <Switch
          on={on}
          label="所有任务的授权请求都发到手机"
          onChange={(value) => dispatch({ type: 'patch_settings', patch: { approvalsOnPhone: value } })}
        />
      </div>
      <p className="remote__muted">
        手机派来的任务需要授权时，手机上会出现“待授权”卡片，可直接允许或拒绝；电脑与手机谁先回答就以谁为准，另一边随即关闭。
      </p>
      <p className="remote__muted">
        {on ? '已开启：在电脑上发起的任务，授权请求也会发到已连接的手机。' : '开启后，在电脑上发起的任务，授权请求也会发到已连接的手机。'}
        “始终允许”只能在电脑上选择。
      </p>
    </section>
  );
}

const CHANNELS = [
  { name: '微信', text: '从微信会话打开这个工作区。' },
  { name: '飞书', text: '从飞书打开这个工作区。', chip: '中国' },
  { name: 'Lark', text: '从 Lark 打开这个工作区。', chip: '全球' },
  { name: 'Telegram', text: '从 Telegram 打开这个工作区。' },
];

function BotCard() {
  return (
    <section className="remote__card">
      <div className="remote__card-head">
        <h3>使用 Bot Channel</h3>
        <button className="remote__btn" onClick={() => toast('机器人管理（暂未开放）')}>
          <Icon.settings size={14} />
          机器人管理
        </button>
      </div>
      <p className="remote__muted">连接聊天 Bot，适合更长时间的移动端访问。</p>
      <ul className="remote__channels">
        {CHANNELS.map((c) => (
          <li key={c.name}>
            <div>
              <strong>{c.name}</strong>
              {c.chip && <span className="remote__chip">{c.chip}</span>}
              <p className="remote__muted">{c.text}</p>
            </div>
            <button className="remote__btn" onClick={() => toast(`${c.name} Bot 通道即将开放`)}>去 Bot Channels 配置 →</button>
          </li>
        ))}
      </ul>
    </section>
  );
}

export function RemoteView() {
  const { state } = useStore();
  const modelId = activeModelId(state.settings);
  const [online, setOnline] = useState(() => ['online', 'phone'].includes(relay.currentStatus().status));
  useEffect(() => relay.subscribe((s) => setOnline(s === 'online' || s === 'phone')), []);
  return (
    <div className="remote">
      <header className="remote__head">
        <h2>移动端远程控制</h2>
        <p>扫码绑定本机后，手机在任何网络（蜂窝/外网）都能给这台电脑派单。</p>
      </header>
      <CloudCard modelId={modelId} />
      <LanCard />
      <ApprovalsCard />
      <BotCard />
      <p className="remote__foot">
        {online ? '本机在线' : '本机未连接中继'} · {modelId} · 手机指令经 Quvera 服务器端到端中转，任务在这台电脑上执行，轨迹与回复实时回传到手机；本机 90
        秒没有心跳时，会话自动失效。
      </p>
    </div>
  );
}
