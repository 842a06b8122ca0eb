// The Page's side of the tray icon: the menu's "新任务", the phone-remote line of the menu, and
// one word to the user when the desktop has no tray (closing the window then ends the program).
import { getShell } from '../host/shell';
import type { Store } from '../engine';
import { relay } from '../features/remote/relay';
import type { RelayStatus } from '../features/remote/relayClient';
import { toast } from '../ui/windowEvents';

const NO_TRAY_NOTED_KEY = 'quvera.tray.missing-noted';
/** The Host waits this long for a tray to take the icon; asking earlier would find none yet. */
const TRAY_SETTLE_MS = 4000;

function remoteLine(status: RelayStatus): string {
  switch (status) {
    case 'starting':
      return '手机远程：正在连接';
    case 'online':
      return '手机远程：等待手机连接';
    case 'phone':
      return '手机远程：手机已连接';
    case 'error':
      return '手机远程：连接失败';
  }
}

export function startTray(store: Store): () => void {
  const shell = getShell();
  if (!shell?.tray) return () => {};
  const tray = shell.tray;
  const offNewTask = tray.onNewTask(() => {
    store.dispatch({ type: 'set_settings', open: false });
    store.dispatch({ type: 'new_conversation' });
  });
  const offRemote = relay.subscribe((status) => void tray.setRemote(remoteLine(status)).catch(() => {}));
  const timer = setTimeout(() => {
    void tray
      .state()
      .then(({ supported, available }) => {
        if (!supported || available || localStorage.getItem(NO_TRAY_NOTED_KEY)) return;
        localStorage.setItem(NO_TRAY_NOTED_KEY, '1');
        toast('没有找到系统托盘：关闭窗口会退出 Quvera，手机远程也会随之停止');
      })
      .catch(() => {});
  }, TRAY_SETTLE_MS);
  return () => {
    clearTimeout(timer);
    offNewTask();
    offRemote();
  };
}
