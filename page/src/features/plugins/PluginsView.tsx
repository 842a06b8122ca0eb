// The plugins view: official and taken plugins, the vendor's market, and publishing.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useStore } from '../../ui/store';
import { Icon } from '../../ui/icons';
import { toast } from '../../ui/windowEvents';
import { vendorBaseUrl } from '../../engine';
import { accountToken } from '../usage/vendorUsage';
import { searchMarket, type MarketPlugin } from './market';
import {
  isOfficial,
  officialPlugins,
  pluginEnabled,
  readPlugins,
  removePlugin,
  takePlugin,
  toggleOfficial,
  UNAVAILABLE,
  writePlugins,
  type PluginRecord,
} from './pluginRecord';
import { PublishDialog } from './PublishDialog';
import { useVendorImage } from '../../ui/account/vendorImage';
import '../views.css';

const SEARCH_DELAY_MS = 350;
const TAKEN_FLASH_MS = 1600;
const DEFAULT_AVATAR =
  'data:image/svg+xml,' +
  encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32"><rect width="32" height="32" rx="16" fill="#c9c9c4"/><circle cx="16" cy="13" r="5.5" fill="#fff"/><path d="M6 27c1.8-5 5.6-7.5 10-7.5s8.2 2.5 10 7.5" fill="#fff"/></svg>',
  );

function Avatar({ url }: { url: string | null }) {
  // A missing or broken avatar shows the default picture; it is not asked for again.
  const image = useVendorImage(url);
  return <img className="market-card__avatar" alt="" src={image.state === 'ok' ? image.src : DEFAULT_AVATAR} />;
}

function Cover({ url, title }: { url: string | null; title: string }) {
  const image = useVendorImage(url);
  if (image.state === 'ok') return <img alt="" src={image.src} />;
  return <span>{image.state === 'loading' ? '' : (title.charAt(0) || '?').toUpperCase()}</span>;
}

function MarketCard(props: { p: MarketPlugin; base: string; installed: boolean; onTake: () => void; onRemove: () => void }) {
  const { p, base } = props;
  const [flash, setFlash] = useState(false);
  useEffect(() => {
    if (!flash) return;
    const t = setTimeout(() => setFlash(false), TAKEN_FLASH_MS);
    return () => clearTimeout(t);
  }, [flash]);
  return (
    <div className="market-card" data-plugin-id={p.id}>
      <div className="market-card__cover">
        <Cover url={p.cover ? `${base}${p.cover}` : null} title={p.title} />
        {props.installed && <span className="market-card__badge">已装载</span>}
      </div>
      <div className="market-card__body">
        <div className="market-card__title">{p.title}</div>
        <p className="market-card__intro">{p.intro || p.file_name}</p>
        <div className="market-card__pub">
          <Avatar url={p.publisher_avatar ? `${base}${p.publisher_avatar}` : null} />
          <span>{p.publisher_name}</span>
          <span className="market-card__muted">· {p.downloads} 次下载</span>
          {p.file_size > 0 && (
            <span className="market-card__muted market-card__size">{Math.max(1, Math.round(p.file_size / 1024))} KB</span>
          )}
        </div>
      </div>
      <div className="market-card__foot">
        {props.installed && !flash ? (
          <button type="button" className="btn btn--sm" onClick={props.onRemove}>
            卸载
          </button>
        ) : (
          <button
            type="button"
            className="btn btn--sm btn--primary"
            onClick={() => {
              if (flash) return;
              props.onTake();
              setFlash(true);
            }}
          >
            {flash ? '✓ 已装载' : '待装载'}
          </button>
        )}
      </div>
    </div>
  );
}

export function PluginsView() {
  const { state } = useStore();
  const base = vendorBaseUrl(state.settings);
  const [tab, setTab] = useState<'installed' | 'market'>('installed');
  const [query, setQuery] = useState('');
  const [record, setRecord] = useState<PluginRecord>(() => readPlugins());
  const [market, setMarket] = useState<MarketPlugin[]>([]);
  const [loading, setLoading] = useState(false);
  const [publish, setPublish] = useState<string | null>(null);
  const searchSeq = useRef(0);

  const save = (next: PluginRecord) => {
    setRecord(next);
    writePlugins(next);
  };
  const search = useCallback(
    async (q: string) => {
      const seq = ++searchSeq.current;
      setLoading(true);
      const found = await searchMarket(base, q.trim());
      if (seq !== searchSeq.current) return;
      setMarket(found);
      setLoading(false);
    },
    [base],
  );
  useEffect(() => {
    if (tab !== 'market') return;
    const t = setTimeout(() => void search(query), SEARCH_DELAY_MS);
    return () => clearTimeout(t);
  }, [tab, query, search]);

  const take = (p: MarketPlugin) => {
    save(takePlugin(readPlugins(), p.id, p.title, p.publisher_name));
    toast(`已装载「${p.title}」（发布者：${p.publisher_name}）`);
  };
  const remove = (id: string, title: string) => {
    save(removePlugin(readPlugins(), id));
    toast(`已卸载「${title}」`);
  };
  const openPublish = async () => {
    const token = await accountToken();
    if (!token) return toast('请先登录平台账号后再发布插件（设置 → 数据与统计 → 账号）');
    setPublish(token);
  };

  const q = query.trim().toLowerCase();
  const officials = officialPlugins().filter((p) => !q || p.name.toLowerCase().includes(q));
  const community = Object.entries(record).filter(([id, e]) => e.installed && !isOfficial(id));
  return (
    <div className="board">
      <header className="board__head">
        <div>
          <h1>插件</h1>
          <p className="board__sub">MCP + Quvera Skills · 官方签名 · 权限声明</p>
        </div>
        <div className="board__actions">
          <div className="segmented" role="tablist">
            <button
              role="tab"
              aria-selected={tab === 'installed'}
              className={tab === 'installed' ? 'on' : ''}
              onClick={() => setTab('installed')}
            >
              已安装插件
            </button>
            <button role="tab" aria-selected={tab === 'market'} className={tab === 'market' ? 'on' : ''} onClick={() => setTab('market')}>
              插件市场
            </button>
          </div>
          <input
            className="field plugins__search"
            name="pluginSearch"
            value={tab === 'market' ? query : ''}
            readOnly={tab !== 'market'}
            placeholder={tab === 'market' ? '搜索插件市场…' : '筛选已安装插件…'}
            onChange={(e) => setQuery(e.target.value)}
          />
          <button type="button" className="btn btn--primary" title="发布插件（需登录）" onClick={() => void openPublish()}>
            ＋ 发布插件
          </button>
        </div>
      </header>

      {tab === 'installed' ? (
        <>
          <h2 className="board__h2">官方插件</h2>
          <div className="plugin-grid">
            {officials.map((p) => {
              const on = pluginEnabled(record, p.id);
              const PluginIcon = Icon[p.icon];
              return (
                <div className={`plugin-card${on ? '' : ' plugin-card--off'}`} key={p.id} data-plugin-id={p.id}>
                  <div className="plugin-card__top">
                    <span className="plugin-card__icon">
                      <PluginIcon size={17} />
                    </span>
                    <span className="plugin-card__badge">官方</span>
                  </div>
                  <div className="plugin-card__name">{p.name}</div>
                  <p className="plugin-card__desc">{p.desc}</p>
                  <div className="plugin-card__foot">
                    <code className="plugin-card__perm">{p.perm}</code>
                    {p.available ? (
                      <button type="button" className="btn btn--sm" onClick={() => save(toggleOfficial(readPlugins(), p.id))}>
                        {on ? '已启用 · 停用' : '已停用 · 启用'}
                      </button>
                    ) : (
                      <button type="button" className="btn btn--sm" disabled>
                        {UNAVAILABLE}
                      </button>
                    )}
                  </div>
                </div>
              );
            })}
          </div>
          {community.length > 0 && (
            <>
              <h2 className="board__h2">社区插件</h2>
              <div className="plugin-grid">
                {community.map(([id, e]) => (
                  <div className="plugin-card" key={id} data-plugin-id={id}>
                    <div className="plugin-card__name">{e.title || id}</div>
                    {e.publisher && <p className="plugin-card__desc">发布者：{e.publisher}</p>}
                    <div className="plugin-card__foot">
                      <code className="plugin-card__perm">community</code>
                      <button type="button" className="btn btn--sm" onClick={() => remove(id, e.title || id)}>
                        卸载
                      </button>
                    </div>
                  </div>
                ))}
              </div>
            </>
          )}
        </>
      ) : loading ? (
        <div className="board__empty">正在加载插件市场…</div>
      ) : market.length === 0 ? (
        <div className="board__empty">
          {q ? '没有匹配的插件，换个关键词试试。' : '插件市场暂无上架插件。登录平台账号后，你也可以发布自己的插件。'}
        </div>
      ) : (
        <div className="plugin-grid">
          {market.map((p) => (
            <MarketCard
              key={p.id}
              p={p}
              base={base}
              installed={!!record[p.id]?.installed}
              onTake={() => take(p)}
              onRemove={() => remove(p.id, p.title)}
            />
          ))}
        </div>
      )}

      {publish && (
        <PublishDialog
          base={base}
          token={publish}
          onClose={() => setPublish(null)}
          onSubmitted={() => {
            setPublish(null);
            if (tab === 'market') void search(query);
          }}
        />
      )}
    </div>
  );
}
