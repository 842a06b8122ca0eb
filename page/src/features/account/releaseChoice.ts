// Which newer version the About page reports: the manifest's or the control plane's release.
import { compareVersions } from '../../ui/updates';

export interface Found {
  version: string;
  notes: string;
  mandatory: boolean;
}

export function chooseUpdate(
  current: string,
  manifest: { version: string } | null,
  release: { version?: string; notes?: string; mandatory?: boolean } | null | undefined,
): Found | null {
  const newerRelease = release?.version && compareVersions(release.version, current) > 0 ? release : null;
  if (manifest && (!newerRelease || compareVersions(manifest.version, newerRelease.version!) >= 0)) {
    return { version: manifest.version, notes: '', mandatory: false };
  }
  if (newerRelease) return { version: newerRelease.version!, notes: newerRelease.notes ?? '', mandatory: !!newerRelease.mandatory };
  return null;
}

/** `manualFrom`: where to download by hand when this build does not update itself. */
export function foundMessage(f: Found, manualFrom: string | null = null): string {
  const next = manualFrom
    ? `此版本不会自动更新，请前往官网下载安装：${manualFrom}`
    : '正在后台自动下载，完成后弹窗一键安装…';
  return `发现新版本 ${f.version}${f.mandatory ? ' · 必须更新' : ''}\n${f.notes}\n${next}`;
}

export function inspectorLines(state: { snap: Record<string, any> | null; lastSync: number | null; status: string }, installation: string | null): string[] {
  const snap = state.snap;
  const flags = Array.isArray(snap?.feature_flags)
    ? snap!.feature_flags
        .map((f: { key: string; enabled?: boolean; rollout?: number }) =>
          `${f.key}=${f.enabled ? 'on' : 'off'}${f.enabled && typeof f.rollout === 'number' && f.rollout < 100 ? `(${f.rollout}%)` : ''}`)
        .join('  ')
    : '';
  const configs = snap?.remote_config && typeof snap.remote_config === 'object' ? Object.keys(snap.remote_config).join(', ') : '';
  const lines = [
    `状态：${state.status === 'ok' ? '已连接' : state.status === 'offline' ? '离线（last-known-good）' : '未同步'}`,
    `上次同步：${state.lastSync === null ? '—' : `${Math.round(state.lastSync / 1000)}s 前`}`,
    `config revision：${snap?.config_revision ?? '—'}`,
    `installation：${installation || '—'}`,
    `Flags：${flags || '—'}`,
    `Remote configs：${configs || '—'}`,
    `Inbox：${Array.isArray(snap?.inbox) ? snap!.inbox.length : 0} 条`,
  ];
  if (snap?.balance) lines.push(`奖励余额：${snap.balance.total}（其中促销 ${snap.balance.promotional}）`);
  return lines;
}
