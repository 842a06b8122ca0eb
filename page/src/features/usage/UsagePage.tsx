// The settings page "使用统计": official figures from the vendor, the chart, per-model lists.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useStore } from '../../ui/store';
import { vendorBaseUrl } from '../../engine';
import { officialChart } from './chart';
import { readExternalTally, type ExternalRow } from './externalTally';
import { LocalChart } from './LocalChart';
import { tokenSums, type UsageSummary } from './summary';
import { UsageChart } from './UsageChart';
import { fetchUsageSummary } from './vendorUsage';
import { grouped } from '../../ui/numbers';
import './usage.css';

const REFRESH_MS = 30_000;
type Status = 'loading' | 'failed' | 'data' | 'empty';

const k1 = (n: number) => `${(n / 1000).toFixed(1)}K`;

function DayBars({ days }: { days: UsageSummary['models'][number]['days'] }) {
  const last = [...days].sort((a, b) => (a.t < b.t ? -1 : a.t > b.t ? 1 : 0)).slice(-14);
  const largest = last.reduce((m, d) => Math.max(m, d.tokens), 0) || 1;
  return (
    <div className="day-bars">
      {last.map((d) => (
        <span
          key={d.t}
          className="day-bars__bar"
          title={`${d.t} · ${d.tokens} tok · ¥${d.cost.toFixed(2)}`}
          style={{ height: `${Math.max(3, Math.round((d.tokens / largest) * 44))}px` }}
        />
      ))}
    </div>
  );
}

export function UsagePage() {
  const { state } = useStore();
  const base = vendorBaseUrl(state.settings);
  const [summary, setSummary] = useState<UsageSummary | null>(null);
  const [status, setStatus] = useState<Status>('loading');
  const [busy, setBusy] = useState(false);
  const [external, setExternal] = useState<ExternalRow[]>(() => readExternalTally());
  const alive = useRef(true);

  const refresh = useCallback(async () => {
    setBusy(true);
    setExternal(readExternalTally());
    const s = await fetchUsageSummary(base).catch(() => null);
    if (!alive.current) return;
    setSummary(s);
    setStatus(!s ? 'failed' : s.models.length > 0 || s.totalCalls !== 0 ? 'data' : 'empty');
    setBusy(false);
  }, [base]);

  useEffect(() => {
    alive.current = true;
    void refresh();
    const t = setInterval(() => void refresh(), REFRESH_MS);
    return () => {
      alive.current = false;
      clearInterval(t);
    };
  }, [refresh]);

  const sums = summary ? tokenSums(summary) : { input: 0, output: 0 };
  const figures: [string, string][] = [
    ['官方调用次数', summary ? grouped(summary.totalCalls) : '—'],
    ['官方 Token 总量', summary ? grouped(summary.totalTokens) : '—'],
    ['输入 Token', summary && sums.input ? k1(sums.input) : '—'],
    ['输出 Token', summary && sums.output ? k1(sums.output) : '—'],
    ['官方消费（元）', summary ? `¥${summary.totalCost.toFixed(2)}` : '—'],
  ];
  const chart = officialChart(summary, Date.now());
  return (
    <div className="usage-page">
      <div className="usage-page__head">
        <p className="set-note">统计全局使用：官方模型用量（云端按账号合并）与外部模型用量（本机按模型 ID 累计）。</p>
        <button type="button" className="btn" disabled={busy} onClick={() => void refresh()}>{busy ? '刷新中…' : '刷新'}</button>
      </div>
      <div className="usage-figures">
        {figures.map(([label, value]) => (
          <div className="usage-figure" key={label}>
            <span className="usage-figure__label">{label}</span>
            <span className="usage-figure__value">{value}</span>
          </div>
        ))}
      </div>

      <section className="usage-card">
        {chart ? (
          <>
            <h4>
              {chart.mode === 'five'
                ? '官方用量曲线 · 昨日与今日（5 分钟分段，悬停看分钟明细，不同模型不同颜色）'
                : '官方用量曲线 · 按日（悬停看明细，不同模型不同颜色）'}
            </h4>
            <UsageChart chart={chart} />
          </>
        ) : (
          <>
            <h4>用量曲线 · 本机记录（暂无官方数据，使用官方模型后此处出现近 48 小时曲线）</h4>
            <LocalChart log={state.usageLog} />
            {state.usageLog.length === 0 && <p className="usage-hint">暂无用量数据——使用官方模型后这里会出现近 48 小时的分钟级曲线。</p>}
          </>
        )}
        <div className="usage-card__foot">
          <span>累计费用（以官方接口报账为准）</span>
          <b>¥{((summary?.totalCost ?? 0) + state.usage.feeCents / 100).toFixed(3)}</b>
        </div>
      </section>

      {status === 'failed' && <p className="usage-status usage-status--failed">官方用量加载失败（未登录、网络超时或服务不可达）——请确认登录后点击「刷新」重试。</p>}
      {status === 'loading' && <p className="usage-status">加载官方用量…</p>}
      {status === 'empty' && (
        <p className="usage-status">
          暂无官方模型用量（登录并使用官方模型后这里会显示）。{external.length === 0 && '外部模型用量同样为空。'}
        </p>
      )}

      {summary && summary.models.length > 0 && (
        <section className="usage-card">
          <h4>官方模型 · 按模型 ID</h4>
          {summary.models.map((m, k) => (
            <div className="usage-model" key={`${m.model}-${k}`}>
              <div>
                <div className="usage-model__name">{m.model || '未知模型'}</div>
                <div className="usage-model__meta">
                  {m.calls} 次 · {grouped(m.tokens)} tok · ¥{m.cost.toFixed(2)}
                </div>
              </div>
              <DayBars days={m.days} />
            </div>
          ))}
        </section>
      )}

      {external.length > 0 && (
        <section className="usage-card">
          <h4>外部模型（BYOK）· 本机累计</h4>
          {external.map((r) => (
            <div className="usage-model" key={r.model}>
              <div className="usage-model__name mono">{r.model}</div>
              <div className="usage-model__meta">
                {r.calls} 次 · 入 {k1(r.inTok)} · 出 {k1(r.outTok)}
              </div>
            </div>
          ))}
        </section>
      )}
    </div>
  );
}
