// Everything drawn above the layout: palette, notices, update dialogs, badges, the settings entry
// and the toast line.
import { useEffect, useState } from 'react';
import { PromptDialogs } from '../features/dialogs/PromptDialogs';
import { CommandPalette } from '../shell/CommandPalette';
import { ReleaseNotice } from './ReleaseNotice';
import { useStore } from '../ui/store';
import type { UpdaterView } from '../ui/useUpdater';
import { openInBrowser } from '../host/hostBridge';
import { vendorBaseUrl } from '../engine';
import { Settings } from '../features/settings/SettingsView';
import { Icon } from '../ui/icons';

const TOAST_FADE_MS = 240;

function Toast() {
  const { state, dispatch } = useStore();
  const [fading, setFading] = useState(false);
  useEffect(() => setFading(false), [state.lastError]);
  if (!state.lastError) return null;
  return (
    <button
      className={`toast${fading ? ' toast--fading' : ''}`}
      role="status"
      onClick={() => {
        setFading(true);
        setTimeout(() => dispatch({ type: 'set_error', message: null }), TOAST_FADE_MS);
      }}
    >
      <Icon.warning size={14} /> {state.lastError} <span className="toast__close">点击关闭</span>
    </button>
  );
}

function UpdateReady({ updater }: { updater: UpdaterView }) {
  const { state } = useStore();
  if (!updater.ready) return null;
  return (
    <div className="overlay">
      <div className="dialog update-ready" role="dialog" aria-label="更新">
        <span className="notice__badge">新版本</span>
        <h2>v{updater.ready} 已下载完成</h2>
        <p>更新包已在后台静默下载并校验签名，点击下方按钮即可完成安装并重启应用。</p>
        {updater.installError && <p className="update-ready__error" role="alert">{updater.installError}</p>}
        <div className="update-ready__actions">
          <button className="btn btn--primary" disabled={updater.installing} onClick={updater.install}>立即更新并重启</button>
          <button className="btn" onClick={updater.dismiss}>暂不更新</button>
          <button className="btn btn--ghost" onClick={() => void openInBrowser(`${vendorBaseUrl(state.settings)}/dl`).catch(() => {})}>
            前往官网下载 ↗
          </button>
        </div>
      </div>
    </div>
  );
}

export function Overlays({ computerControl, updater }: { computerControl: boolean; updater: UpdaterView }) {
  const { state } = useStore();
  return (
    <>
      {state.paletteOpen && <CommandPalette />}
      <ReleaseNotice />
      {updater.progress !== null && (
        <div className="update-pill">
          正在下载更新
          <span className="update-pill__bar"><span style={{ width: `${updater.progress}%` }} /></span>
          {updater.progress}%
        </div>
      )}
      {computerControl && (
        <div className="control-badge">
          <span className="pulse-dot" />
          Quvera 正在操作电脑
        </div>
      )}
      <UpdateReady updater={updater} />
      <Settings />
      <PromptDialogs />
      <Toast />
    </>
  );
}
