// The window frame: title bar, update banner, sidebar, top bar, the current view and the inspector.
import { useEffect, useRef, useState } from 'react';
import { openInBrowser } from '../host/hostBridge';
import { useStore } from '../ui/store';
import { INSPECTOR_FOLDED_KEY, readKey, removeKey, writeKey } from '../ui/storage';
import { SecondTabNotice } from './SecondTabNotice';
import { SnapshotNotices } from './SnapshotNotice';
import type { UpdateInfo } from '../ui/updates';
import { ChatView } from '../features/chat/ChatView';
import { RemoteView } from '../features/remote/RemoteView';
import { AgentGroupView } from '../features/agents/AgentGroupView';
import { PluginsView } from '../features/plugins/PluginsView';
import { ProjectsView } from '../features/projects/ProjectsView';
import { TasksView } from '../features/tasks/TasksView';
import { Inspector, Resizer, viewHasInspector } from './Inspector';
import { Sidebar, VIEWS } from './Sidebar';
import { TitleBar } from './TitleBar';
import { TopBar } from './TopBar';
import { Icon } from '../ui/icons';

function OtherView({ view }: { view: string }) {
  const label = VIEWS.find((v) => v.view === view)?.label ?? view;
  return (
    <div className="view-empty">
      <h2>{label}</h2>
    </div>
  );
}

function CenterView() {
  const { state } = useStore();
  const ref = useRef<HTMLElement>(null);
  const first = useRef(true);
  const [flip, setFlip] = useState(0);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    setFlip((f) => f + 1);
  }, [state.view]);
  return (
    <section key={flip} ref={ref} className={`center${flip ? ' center--flip' : ''}`}>
      {state.view === 'chat' ? (
        <ChatView />
      ) : state.view === 'tasks' ? (
        <TasksView />
      ) : state.view === 'projects' ? (
        <ProjectsView />
      ) : state.view === 'plugins' ? (
        <PluginsView />
      ) : state.view === 'remote' ? (
        <RemoteView />
      ) : state.view === 'agents' ? (
        <AgentGroupView />
      ) : (
        <OtherView view={String(state.view)} />
      )}
    </section>
  );
}

/** Below this width three columns leave the chat too narrow to read: the inspector folds away. */
const FOLD_INSPECTOR_BELOW_PX = 1200;

function useWide(minWidth: number): boolean {
  const query = `(min-width: ${minWidth}px)`;
  const [wide, setWide] = useState(() => typeof window.matchMedia !== 'function' || window.matchMedia(query).matches);
  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return;
    const list = window.matchMedia(query);
    const onChange = () => setWide(list.matches);
    list.addEventListener('change', onChange);
    onChange();
    return () => list.removeEventListener('change', onChange);
  }, [query]);
  return wide;
}

/**
 * Folds the inspector when the window becomes narrow and brings it back when it is wide again,
 * if it was this that folded it. In between its toggle works as always.
 */
function useFoldInspector(): void {
  const { state, dispatch } = useStore();
  const wide = useWide(FOLD_INSPECTOR_BELOW_PX);
  const open = useRef(state.inspectorOpen);
  open.current = state.inspectorOpen;
  useEffect(() => {
    if (!wide && open.current) {
      writeKey(INSPECTOR_FOLDED_KEY, '1');
      dispatch({ type: 'toggle_inspector' });
    } else if (wide && readKey(INSPECTOR_FOLDED_KEY)) {
      removeKey(INSPECTOR_FOLDED_KEY);
      if (!open.current) dispatch({ type: 'toggle_inspector' });
    }
  }, [wide, dispatch]);
}

export function Frame({ banner, onCloseBanner }: { banner: UpdateInfo | null; onCloseBanner: () => void }) {
  const { state } = useStore();
  useFoldInspector();
  return (
    <div className="app">
      <TitleBar />
      {banner && (
        <div className="update-banner">
          <span className="update-banner__text">
            <Icon.spark size={14} /> 发现新版本 v{banner.version}
          </span>
          <a
            href={banner.dl}
            onClick={(e) => {
              e.preventDefault();
              void openInBrowser(banner.dl).catch(() => {});
            }}
          >
            前往下载
          </a>
          <button className="update-banner__close" title="关闭" onClick={onCloseBanner}>
            <Icon.close size={13} />
          </button>
        </div>
      )}
      <SnapshotNotices />
      <SecondTabNotice />
      <div className="app__body">
        <Sidebar />
        <main className="main">
          <TopBar />
          <div className="main__row">
            <CenterView />
            {state.inspectorOpen && viewHasInspector(String(state.view)) && (
              <>
                <Resizer />
                <Inspector />
              </>
            )}
          </div>
        </main>
      </div>
    </div>
  );
}
