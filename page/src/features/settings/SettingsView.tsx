// The settings view: a full-window page over the workspace with the grouped side list.
import { useEffect, useSyncExternalStore, type ReactNode } from 'react';
import { useStore } from '../../ui/store';
import { on } from '../../ui/windowEvents';
import { UsagePage } from '../usage/UsagePage';
import {
  BrowserPage,
  CommandsPage,
  ComputerPage,
  HooksPage,
  PluginsPage,
  PrivacyPage,
  ShortcutsPage,
  SkillsPage,
  SubagentsPage,
} from './BasicPages';
import { GeneralPage } from './GeneralPage';
import { McpPage } from './McpPage';
import { MemoryPage } from './MemoryPage';
import { ModelsPage } from './ModelsPage';
import { currentSettingsPage, PAGE_GROUPS, pageLabel, showSettingsPage, subscribeSettingsPage } from './pages';
import { AboutPage, AccountPage, PlansPage } from './VendorFrames';
import './settings.css';

function pageBody(id: string, close: () => void): ReactNode {
  switch (id) {
    case 'general':
      return <GeneralPage />;
    case 'models':
      return <ModelsPage />;
    case 'browser':
      return <BrowserPage />;
    case 'computer':
      return <ComputerPage />;
    case 'shortcuts':
      return <ShortcutsPage />;
    case 'memory':
      return <MemoryPage />;
    case 'subagents':
      return <SubagentsPage onClose={close} />;
    case 'plugins':
      return <PluginsPage onClose={close} />;
    case 'mcp':
      return <McpPage />;
    case 'skills':
      return <SkillsPage />;
    case 'commands':
      return <CommandsPage />;
    case 'hooks':
      return <HooksPage />;
    case 'usage':
      return <UsagePage />;
    case 'account':
      return <AccountPage />;
    case 'privacy':
      return <PrivacyPage />;
    case 'about':
      return <AboutPage />;
    case 'plans':
      return <PlansPage />;
    default:
      return null;
  }
}

function SettingsView({ close }: { close: () => void }) {
  const page = useSyncExternalStore(subscribeSettingsPage, currentSettingsPage, currentSettingsPage);
  return (
    <div className="settings" role="dialog" aria-label="设置">
      <nav className="settings__side">
        <button type="button" className="settings__back" onClick={close}>← 返回工作区</button>
        <div className="settings__groups">
          {PAGE_GROUPS.map((g) => (
            <div key={g.title} className="settings__group">
              <div className="settings__group-title">{g.title}</div>
              {g.pages.map((p) => (
                <button
                  key={p.id}
                  type="button"
                  className={`settings__item${p.id === page ? ' settings__item--on' : ''}`}
                  aria-current={p.id === page ? 'page' : undefined}
                  onClick={() => showSettingsPage(p.id)}
                >
                  {p.label}
                </button>
              ))}
            </div>
          ))}
        </div>
        <button type="button" className="settings__close" onClick={close}>关闭设置（Esc）</button>
      </nav>
      <main className="settings__main">
        <div className="settings__page" key={page}>
          <h1 className="settings__title">{pageLabel(page)}</h1>
          {pageBody(page, close)}
        </div>
      </main>
    </div>
  );
}

/** Always mounted: follows the window events that open the settings at a page. */
export function Settings() {
  const { state, dispatch } = useStore();
  useEffect(() => {
    const offOpen = on('quv-open-settings', (d) => {
      const page = (d as { page?: unknown } | null)?.page;
      if (typeof page === 'string') showSettingsPage(page);
    });
    const offPlans = on('quv-open-plans', () => {
      showSettingsPage('usage');
      dispatch({ type: 'set_settings', open: true });
    });
    return () => {
      offOpen();
      offPlans();
    };
  }, [dispatch]);
  useEffect(() => {
    if (!state.settingsOpen) return;
    // Escape anywhere closes the settings (a floating window above catches it first).
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && dispatch({ type: 'set_settings', open: false });
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [state.settingsOpen, dispatch]);
  if (!state.settingsOpen) return null;
  return <SettingsView close={() => dispatch({ type: 'set_settings', open: false })} />;
}
