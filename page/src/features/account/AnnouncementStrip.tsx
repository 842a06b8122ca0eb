// The announcement strip of the sidebar; closing it holds for the current revision only.
import { useState } from 'react';
import { ANNOUNCE_REV_KEY } from '../../ui/account/control';
import { useControl } from '../../ui/account/controlStore';
import { visibleAnnouncement } from './inbox';
import { Icon } from '../../ui/icons';

function closedRevision(): string | null {
  try {
    return localStorage.getItem(ANNOUNCE_REV_KEY);
  } catch {
    return null;
  }
}

export function AnnouncementStrip() {
  const { snap } = useControl();
  const [closed, setClosed] = useState(closedRevision);
  const text = visibleAnnouncement(snap, closed);
  if (!text) return null;
  return (
    <div className="announce-strip" role="status">
      <span className="announce-strip__text">{text}</span>
      <button type="button" className="announce-strip__close" title="关闭本条公告" onClick={() => {
        const rev = String(snap?.config_revision ?? '');
        try {
          localStorage.setItem(ANNOUNCE_REV_KEY, rev);
        } catch {
          // Not stored: closed for this run only.
        }
        setClosed(rev);
      }}><Icon.close size={12} /></button>
    </div>
  );
}
