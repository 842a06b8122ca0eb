// The left column: new task and search, navigation, the conversation list and the foot.
import { memo, useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { useEngine, useStore } from '../ui/store';
import { relativeTime, type Conversation, type ViewName } from '../engine';
import { CreditsChip } from '../features/usage/CreditsChip';
import { ConversationMenu, type MenuTarget } from './ConversationMenu';
import { listedConversations } from './conversationOrder';
import { Icon } from '../ui/icons';
import { risePinned, shatter } from './listEffects';
import { AnnouncementStrip } from '../features/account/AnnouncementStrip';
import { SidebarAvatar } from '../features/account/SidebarAvatar';
import { exportConversations } from '../features/chat/export/exportConversations';

export const VIEWS: { view: ViewName; label: string; icon: keyof typeof Icon }[] = [
  { view: 'chat', label: '对话', icon: 'chat' },
  { view: 'tasks', label: '任务', icon: 'tasks' },
  { view: 'projects', label: '项目', icon: 'folder' },
  { view: 'agents', label: '智能体群', icon: 'agents' },
  { view: 'plugins', label: '插件', icon: 'plugin' },
  { view: 'remote', label: '远程设备', icon: 'remote' },
];

const ConversationItem = memo(function ConversationItem(props: {
  conv: Conversation;
  active: boolean;
  now: number;
  onOpen: (id: string) => void;
  onMenu: (conv: Conversation, e: ReactMouseEvent) => void;
  onPin?: (conv: Conversation, el: HTMLElement | null) => void;
  onArchive?: (conv: Conversation, el: HTMLElement | null) => void;
  renaming?: boolean;
  onRenamed?: (conv: Conversation, title: string | null) => void;
}) {
  const { conv } = props;
  const ref = useRef<HTMLDivElement>(null);
  if (props.renaming && props.onRenamed) return <RenameField conv={conv} onDone={props.onRenamed} />;
  return (
    <div
      ref={ref}
      className={`conv-item${props.active ? ' conv-item--active' : ''}`}
      title={conv.title}
      data-conv-id={conv.id}
      role="button"
      tabIndex={0}
      onClick={() => props.onOpen(conv.id)}
      onDoubleClick={() => props.onRenamed?.(conv, null)}
      onKeyDown={(e) => e.key === 'Enter' && props.onOpen(conv.id)}
      onContextMenu={(e) => {
        e.preventDefault();
        props.onMenu(conv, e);
      }}
    >
      <span className="conv-item__icon">
        {conv.archived ? <Icon.archive size={14} /> : conv.pinned ? <Icon.pin size={14} /> : <Icon.chat size={14} />}
      </span>
      <span className="conv-item__title">{conv.title}</span>
      <span className="conv-item__time">{relativeTime(conv.updatedAt, props.now)}</span>
      {props.onPin && props.onArchive && (
        <span className="conv-item__quick" onClick={(e) => e.stopPropagation()}>
          <button className="icon-btn" title={conv.pinned ? '取消置顶' : '置顶'} onClick={() => props.onPin!(conv, ref.current)}>
            <Icon.pin size={13} />
          </button>
          <button className="icon-btn" title="归档" onClick={() => props.onArchive!(conv, ref.current)}>
            <Icon.archive size={13} />
          </button>
        </span>
      )}
    </div>
  );
});

const TITLE_MAX = 80;

/** The title in place, as a field: Enter or leaving keeps the new one, Escape the old. */
function RenameField(props: { conv: Conversation; onDone: (conv: Conversation, title: string | null) => void }) {
  const [draft, setDraft] = useState(props.conv.title);
  const done = useRef(false);
  const finish = (title: string | null) => {
    if (done.current) return;
    done.current = true;
    props.onDone(props.conv, title === null ? null : title.trim().slice(0, TITLE_MAX));
  };
  return (
    <div className="conv-item conv-item--renaming" data-conv-id={props.conv.id}>
      <input
        className="field conv-item__rename"
        aria-label="对话名称"
        autoFocus
        value={draft}
        maxLength={TITLE_MAX}
        onFocus={(e) => e.currentTarget.select()}
        onChange={(e) => setDraft(e.target.value)}
        onBlur={() => finish(draft)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') finish(draft);
          else if (e.key === 'Escape') finish(null);
        }}
      />
    </div>
  );
}

function useMinuteClock(): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(t);
  }, []);
  return now;
}

export function Sidebar() {
  const { state, dispatch } = useStore();
  const engine = useEngine();
  const now = useMinuteClock();
  const [menu, setMenu] = useState<MenuTarget | null>(null);
  const [archiveOpen, setArchiveOpen] = useState(false);
  const [renamingId, setRenamingId] = useState<string | null>(null);
  const listRef = useRef<HTMLDivElement>(null);

  const listed = listedConversations(state.conversations);
  const archived = state.conversations.filter((c) => c.archived);
  const running = state.tasks.filter((t) => t.state === 'running').length;
  const activeId = state.view === 'chat' ? state.activeConversationId : null;

  const onOpen = useCallback((id: string) => dispatch({ type: 'open_conversation', id }), [dispatch]);
  const onMenu = useCallback((conv: Conversation, e: ReactMouseEvent) => setMenu({ conv, x: e.clientX, y: e.clientY }), []);
  const itemEl = (id: string) => document.querySelector<HTMLElement>(`[data-conv-id="${CSS.escape(id)}"]`);

  const pin = useCallback(
    (conv: Conversation, el: HTMLElement | null) => {
      if (conv.pinned) {
        dispatch({ type: 'pin_conversation', id: conv.id, pinned: false });
        return;
      }
      const top = listRef.current?.getBoundingClientRect().top ?? 0;
      risePinned(el, top, () => dispatch({ type: 'pin_conversation', id: conv.id, pinned: true }));
    },
    [dispatch],
  );
  const archive = useCallback(
    (conv: Conversation, el: HTMLElement | null) => {
      if (conv.archived) {
        engine.archiveConversation(dispatch, conv.id, false);
        return;
      }
      shatter(el, () => engine.archiveConversation(dispatch, conv.id, true));
    },
    [dispatch, engine],
  );
  // Double-click starts renaming (title null); the field ends it with the new title, or null to keep the old.
  const onRenamed = useCallback(
    (conv: Conversation, title: string | null) => {
      if (title === null && renamingId !== conv.id) return setRenamingId(conv.id);
      setRenamingId(null);
      if (title) dispatch({ type: 'rename_conversation', id: conv.id, title });
    },
    [dispatch, renamingId],
  );
  const remove = (conv: Conversation) => shatter(itemEl(conv.id), () => engine.deleteConversation(dispatch, conv.id));

  return (
    <aside className="sidebar">
      <div className="sidebar__head">
        <button className="btn btn--primary sidebar__new" title="新建任务 (Ctrl+N)" onClick={() => dispatch({ type: 'new_conversation' })}>
          <Icon.plus size={15} />
          新任务
        </button>
        <button className="sidebar__search" onClick={() => dispatch({ type: 'set_palette', open: true })}>
          <Icon.search size={14} />
          <span>搜索</span>
          <span className="kbd">Ctrl K</span>
        </button>
      </div>

      <nav className="sidebar__nav">
        {VIEWS.map((v) => {
          const I = Icon[v.icon];
          return (
            <button
              key={v.view}
              className={`nav-item${state.view === v.view ? ' nav-item--active' : ''}`}
              aria-current={state.view === v.view ? 'page' : undefined}
              onClick={() => dispatch({ type: 'set_view', view: v.view })}
            >
              <I size={15} />
              <span>{v.label}</span>
              {v.view === 'tasks' && running > 0 && <span className="nav-item__badge">{running}</span>}
            </button>
          );
        })}
      </nav>

      <div className="sidebar__section">最近对话</div>
      <div className="sidebar__list" ref={listRef}>
        {listed.map((c) => (
          <ConversationItem
            key={c.id}
            conv={c}
            now={now}
            active={c.id === activeId}
            onOpen={onOpen}
            onMenu={onMenu}
            onPin={pin}
            onArchive={archive}
            renaming={renamingId === c.id}
            onRenamed={onRenamed}
          />
        ))}
        {(archived.length > 0 || archiveOpen) && (
          <button className="sidebar__archive-toggle" onClick={() => setArchiveOpen((o) => !o)}>
            {archiveOpen ? '▾' : '▸'} 已归档（{archived.length}）
          </button>
        )}
        {archiveOpen &&
          archived.map((c) => (
            <ConversationItem
              key={c.id}
              conv={c}
              now={now}
              active={c.id === activeId}
              onOpen={onOpen}
              onMenu={onMenu}
              renaming={renamingId === c.id}
              onRenamed={onRenamed}
            />
          ))}
      </div>

      <AnnouncementStrip />
      <div className="sidebar__foot">
        <CreditsChip />
        <button className="sidebar__settings" onClick={() => dispatch({ type: 'set_settings', open: true })}>
          <Icon.settings size={15} />
          设置
        </button>
        <SidebarAvatar />
      </div>

      {menu && (
        <ConversationMenu
          target={menu}
          onClose={() => setMenu(null)}
          onPin={(c) => pin(c, itemEl(c.id))}
          onArchive={(c) => archive(c, itemEl(c.id))}
          onDelete={remove}
          onRename={(c) => setRenamingId(c.id)}
          onExport={(c, format) => void exportConversations([c], format)}
        />
      )}
    </aside>
  );
}
