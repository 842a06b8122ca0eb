// Inbox sorting, tabs and badge, and the announcement rule, kept apart from the views.
import type { InboxEntry, Snapshot } from '../../ui/account/control';

export type InboxTab = '全部' | '产品' | '奖励' | '更新' | '系统';
export const INBOX_TABS: InboxTab[] = ['全部', '产品', '奖励', '更新', '系统'];

const TAB_TYPES: Record<Exclude<InboxTab, '全部'>, string[]> = {
  产品: ['product', 'feature', 'model', 'plugin'],
  奖励: ['reward'],
  更新: ['update', 'release'],
  系统: ['system', 'maintenance', 'announcement', 'task'],
};

/** The vendor's entries and this program's own (`local`, the reports of scheduled runs). */
export function inboxEntries(snap: Snapshot | null, tab: InboxTab, local: readonly InboxEntry[] = []): InboxEntry[] {
  const all = [...(Array.isArray(snap?.inbox) ? snap!.inbox.filter((e) => e && typeof e.id === 'string') : []), ...local];
  const shown = tab === '全部' ? all : all.filter((e) => TAB_TYPES[tab].includes(e.type ?? ''));
  return [...shown].sort((a, b) => String(b.created_at ?? '').localeCompare(String(a.created_at ?? '')));
}

export function badgeText(snap: Snapshot | null, local: readonly InboxEntry[] = []): string {
  const unseen = inboxEntries(snap, '全部', local).filter((e) => e.state === 'unseen').length;
  if (unseen === 0) return '';
  return unseen > 9 ? '9+' : String(unseen);
}

/** The announcement to show, or null when none or closed for this revision. */
export function visibleAnnouncement(snap: Snapshot | null, closedRev: string | null): string | null {
  const text = snap?.maintenance?.announcement;
  if (!text) return null;
  return closedRev === String(snap?.config_revision ?? '') ? null : text;
}

export function entryDate(createdAt: string | undefined): string {
  const d = new Date(createdAt ?? '');
  return Number.isNaN(d.getTime()) ? '' : d.toLocaleDateString('zh-CN', { month: 'long', day: 'numeric' });
}
