// The About page's working part: release channel, update checks, sync and the inspector.
import { useEffect, useState } from 'react';
import { getShell } from '../../host/shell';
import { useStore } from '../../ui/store';
import { manifestCheck } from '../../ui/updates';
import { selfUpdateState } from '../../ui/useUpdater';
import { emit, on } from '../../ui/windowEvents';
import { vendorBaseUrl } from '../../engine';
import { Card, Field, Segmented } from '../../ui/controls';
import { channel, CHANNEL_KEY, dropIdentity, INSTALLATION_KEY } from '../../ui/account/control';
import { controlState, syncControl, useControl } from '../../ui/account/controlStore';
import { chooseUpdate, foundMessage, inspectorLines } from './releaseChoice';

const CHANNELS = [
  ['stable', 'Stable（稳定）'],
  ['beta', 'Beta（尝鲜）'],
] as const;

function resultLine(d: unknown): string | null {
  const e = (d ?? {}) as { status?: string; version?: string; message?: string };
  if (e.status === 'latest') return '✓ 已是最新版本，无需更新。';
  if (e.status === 'downloaded') return `✓ v${e.version} 已下载完成，请在弹窗中确认安装。`;
  if (e.status === 'error') return `✗ 更新检查失败：${e.message ?? ''}`;
  if (e.status === 'unsupported') return `ℹ ${e.message ?? '此版本不会自动更新，请前往官网下载新版本'}`;
  return null;
}

export function AboutBody() {
  const { state } = useStore();
  const base = vendorBaseUrl(state.settings);
  const control = useControl();
  const [chan, setChan] = useState(channel());
  const [message, setMessage] = useState('');
  const [checking, setChecking] = useState(false);
  const [syncing, setSyncing] = useState(false);

  useEffect(() => on('quv-check-update-result', (d) => {
    const line = resultLine(d);
    if (line) setMessage((m) => (m ? `${m}\n${line}` : line));
  }), []);

  const check = async () => {
    setChecking(true);
    const version = (await getShell()?.app.version().catch(() => '')) || '0.0.0';
    const [manifest, synced] = await Promise.all([
      manifestCheck(base, version, channel() === 'beta' ? 'beta' : 'stable'),
      syncControl(base),
    ]);
    setChecking(false);
    // The control plane's release counts only from a fresh answer.
    const choice = chooseUpdate(version, manifest, synced ? controlState().snap?.release : null);
    if (choice) {
      const updater = selfUpdateState();
      setMessage(foundMessage(choice, updater && !updater.ok ? `${base}/dl` : null));
      emit('quv-check-update');
    } else {
      setMessage(synced ? `已是最新版本（v${version}）` : '无法连接更新服务（将使用本地缓存继续工作）');
    }
  };

  const syncNow = async () => {
    setSyncing(true);
    const ok = await syncControl(base);
    emit('quv-check-update');
    setSyncing(false);
    setMessage(ok
      ? '✓ 已同步服务端配置，并开始检查应用更新——发现新版本会自动后台下载，完成后弹窗安装。'
      : '✗ 同步失败（无法连接控制面，稍后重试；已用本地缓存继续检查更新）。');
  };

  let installation: string | null = null;
  try {
    installation = localStorage.getItem(INSTALLATION_KEY);
  } catch {
    installation = null;
  }

  return (
    <>
      <Card>
        <Field label="更新通道" desc="Beta 提前体验新版本；通道切换即刻生效——检查更新按通道读取对应清单">
          <Segmented<string> value={chan} options={CHANNELS} label="更新通道" onChange={(v) => {
            try {
              localStorage.setItem(CHANNEL_KEY, v);
            } catch {
              // Not stored: the choice holds for this run.
            }
            dropIdentity();
            setChan(v);
            const label = CHANNELS.find(([value]) => value === v)?.[1] ?? v;
            setMessage(`已切换至 ${label} 通道，正在按新通道检查更新…`);
            setTimeout(() => void check(), 60);
          }} />
        </Field>
        <Field label="检查更新" desc="发现新版本会自动后台下载，完成后弹窗一键安装">
          <button type="button" className="btn" disabled={checking} onClick={() => void check()}>{checking ? '检查中…' : '检查更新'}</button>
        </Field>
        <Field label="立即同步" desc="同步服务端配置，并立即检查/下载应用更新">
          <button type="button" className="btn" disabled={syncing} onClick={() => void syncNow()}>{syncing ? '同步中…' : '立即同步'}</button>
        </Field>
        <Field label="预览更新弹窗" desc="演示新版本下载完成后的弹窗（置顶展示，可一键跳转官网下载）">
          <button type="button" className="btn" onClick={() => emit('quv-preview-update-modal')}>预览更新弹窗</button>
        </Field>
        {message && <p className="about-message" style={{ whiteSpace: 'pre-line' }}>{message}</p>}
      </Card>
      <Card title="Control Plane Inspector（开发者）">
        <pre className="about-inspector">{inspectorLines(control, installation).join('\n')}</pre>
      </Card>
    </>
  );
}
