// The installed-plugin record in local storage: plugin id → installed / enabled / title / publisher.
import { readKey, writeKey } from '../../ui/storage';
import { osName } from '../../engine';

export const PLUGINS_KEY = 'quve.plugins';

interface PluginEntry {
  installed: boolean;
  enabled?: boolean;
  title?: string;
  publisher?: string;
}

export type PluginRecord = Record<string, PluginEntry>;

export interface OfficialPlugin {
  id: string;
  name: string;
  desc: string;
  perm: string;
  icon: 'search' | 'eye' | 'panel' | 'code';
  /** Whether the agent really gains the capability: one it does not have is shown as unavailable. */
  available: boolean;
}

export const UNAVAILABLE = '此版本不可用';

export function officialPlugins(): OfficialPlugin[] {
  return [
    // The engine offers no web search, browser automation or video rendering tool: these three
    // are listed for what they will be, not switched on as if the agent could use them.
    { id: 'official-web-search', name: 'Web Search', desc: '联网检索与网页阅读', perm: 'network.http', icon: 'search', available: false },
    {
      id: 'official-browser',
      name: 'Browser',
      desc: '内置浏览器自动化（Playwright）',
      perm: 'network.browser',
      icon: 'eye',
      available: false,
    },
    {
      id: 'official-computer',
      name: 'Computer Use',
      desc: `${osName()} UI 自动化与视觉操作`,
      perm: 'computer.*',
      icon: 'panel',
      available: true,
    },
    { id: 'official-video', name: 'HTML Video', desc: 'HTML 动画渲染为 MP4/WebM', perm: 'network.http', icon: 'code', available: false },
  ];
}

export function isOfficial(id: string): boolean {
  return officialPlugins().some((p) => p.id === id);
}

/** An unreadable or non-object value reads as empty; the next change overwrites it. */
export function readPlugins(): PluginRecord {
  try {
    const parsed: unknown = JSON.parse(readKey(PLUGINS_KEY) ?? '{}');
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
    const out: PluginRecord = {};
    for (const [id, v] of Object.entries(parsed as Record<string, unknown>)) {
      if (v && typeof v === 'object' && !Array.isArray(v)) out[id] = v as PluginEntry;
    }
    return out;
  } catch {
    return {};
  }
}

export function writePlugins(record: PluginRecord): void {
  writeKey(PLUGINS_KEY, JSON.stringify(record));
}

export function pluginEnabled(record: PluginRecord, id: string): boolean {
  if (officialPlugins().some((p) => p.id === id && !p.available)) return false;
  return record[id]?.enabled !== false;
}

export function toggleOfficial(record: PluginRecord, id: string): PluginRecord {
  return { ...record, [id]: { ...record[id], installed: true, enabled: !pluginEnabled(record, id) } };
}

export function takePlugin(record: PluginRecord, id: string, title: string, publisher: string): PluginRecord {
  return { ...record, [id]: { installed: true, enabled: true, title, publisher } };
}

export function removePlugin(record: PluginRecord, id: string): PluginRecord {
  const next = { ...record };
  delete next[id];
  return next;
}

/** The figures the settings page shows, counted the way the plugins page lists them. */
export function pluginCounts(record: PluginRecord): { installed: number; enabled: number } {
  const officials = officialPlugins();
  const community = Object.entries(record).filter(([id, e]) => e.installed && !isOfficial(id));
  const enabledOfficials = officials.filter((p) => pluginEnabled(record, p.id)).length;
  const enabledCommunity = community.filter(([id]) => pluginEnabled(record, id)).length;
  return { installed: officials.length + community.length, enabled: enabledOfficials + enabledCommunity };
}
