// The inbox bell of the top bar: unseen count, an update dot, and the notification panel.
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from 'react';
import { useStore } from '../../ui/store';
import { on } from '../../ui/windowEvents';
import { vendorBaseUrl } from '../../engine';
import { controlBase, sendEvent, sendNotificationState } from '../../ui/account/control';
import { markSeenLocally, syncControl, useControl } from '../../ui/account/controlStore';
import { badgeText, entryDate, INBOX_TABS, inboxEntries, type InboxTab } from './inbox';
import { Icon } from '../../ui/icons';
import { localInbox } from '../../ui/localInbox';

function useDownloading(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    const hear = (d: unknown) => {
      const e = (d ?? {}) as { status?: string; version?: string };
      if (e.status === 'downloading') setVersion(e.version ?? '');
      else if (e.status === 'downloaded' || e.status === 'latest' || e.status === 'error' || e.status === 'unsupported') setVersion(null);
    };
    const a = on('quv-update-status', hear);
    const b = on('quv-check-update-result', hear);
    return () => {
      a();
      b();
    };
  }, []);
  return version;
}

export function InboxBell() {
  const { state } = useStore();
  const base = vendorBaseUrl(state.settings);
  const control = useControl();
  const downloading = useDownloading();
  const [open, setOpen] = useState(false);
  const [tab, setTab] = useState<InboxTab>('全部');
  const bell = useRef<HTMLButtonElement>(null);
  const [pos, setPos] = useState({ left: 12, top: 48 });
  const local = useSyncExternalStore(localInbox.subscribe, localInbox.list, localInbox.list);
  const badge = badgeText(control.snap, local);

  useLayoutEffect(() => {
    if (!open || !bell.current) return;
    const r = bell.current.getBoundingClientRect();
    const width = Math.min(380, window.innerWidth - 24);
    const left = Math.max(12, Math.min(r.right - width, window.innerWidth - width - 12));
    setPos({ left, top: r.bottom + 6 });
  }, [open]);

  const width = Math.min(380, window.innerWidth - 24);
  const maxHeight = Math.min(460, window.innerHeight - 70);
  const entries = inboxEntries(control.snap, tab, local);
  const syncLine =
    control.status === 'ok'
      ? `已同步 · rev ${control.snap?.config_revision ?? ''}`
      : control.status === 'offline'
        ? '离线（本地缓存）'
        : '';

  return (
    <>
      <button ref={bell} type="button" className="chip inbox-bell" aria-label="通知" onClick={() => setOpen((o) => !o)}>
        <Icon.bell size={15} />
        {badge && <span className="inbox-bell__badge">{badge}</span>}
        {downloading !== null && <span className="inbox-bell__dot" />}
      </button>
      {open && (
        <div
          className="inbox-panel"
          role="dialog"
          aria-label="Quvera Inbox"
          style={{ position: 'fixed', left: pos.left, top: pos.top, width, maxHeight, overflow: 'auto', zIndex: 60 }}
        >
          <div className="inbox-panel__head">
            <strong>Quvera Inbox</strong>
            <span className="inbox-panel__sync">{syncLine}</span>
          </div>
          <div className="inbox-panel__tabs" role="tablist">
            {INBOX_TABS.map((t) => (
              <button
                key={t}
                type="button"
                role="tab"
                aria-selected={t === tab}
                className={`chip${t === tab ? ' chip--active' : ''}`}
                onClick={() => setTab(t)}
              >
                {t}
              </button>
            ))}
          </div>
          {downloading !== null && <p className="inbox-panel__notice">新版本 v{downloading} 正在后台下载，完成后将弹窗提醒安装</p>}
          {entries.length === 0 ? (
            <p className="inbox-panel__empty">暂无通知</p>
          ) : (
            entries.map((e) => (
              <button
                key={e.id}
                type="button"
                className={`inbox-entry${e.state === 'unseen' ? ' inbox-entry--unseen' : ''}`}
                style={e.state === 'unseen' ? { borderLeft: '3px solid var(--accent)' } : undefined}
                onClick={() => {
                  if (local.includes(e)) localInbox.markSeen(e.id);
                  else {
                    markSeenLocally(e.id);
                    void sendNotificationState(base, e.id, 'seen');
                  }
                  setOpen(false);
                }}
              >
                <span className="inbox-entry__title">{e.title}</span>
                <span className="inbox-entry__date">{entryDate(e.created_at)}</span>
                <span className="inbox-entry__body" style={{ whiteSpace: 'pre-line' }}>
                  {e.body}
                </span>
              </button>
            ))
          )}
          <div className="inbox-panel__foot">
            <span>{controlBase(base).replace(/^https:\/\//, '')}</span>
            <button
              type="button"
              className="btn btn--sm"
              onClick={() => void sendEvent(base, 'inbox.refresh').then(() => syncControl(base))}
            >
              刷新
            </button>
          </div>
        </div>
      )}
    </>
  );
}
