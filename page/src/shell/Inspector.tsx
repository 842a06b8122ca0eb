// The right pane: the data panel or the preview zone, and the handle that resizes it.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useStore } from '../ui/store';
import { INSPECTOR_WIDTH_KEY, writeKey } from '../ui/storage';
import { PreviewZone } from '../features/preview/PreviewZone';
import { Icon } from '../ui/icons';
import { InspectorTab, TABS, type TabId } from './InspectorTabs';

const MIN_INSPECTOR = 260;

/**
 * Views whose work the data panel and the preview zone describe: a conversation, its tasks, an
 * agent group's discussion. The other views (projects, plugins, remote devices) have nothing
 * there, so the pane gives their width back.
 */
const INSPECTED_VIEWS: readonly string[] = ['chat', 'tasks', 'agents'];

export function viewHasInspector(view: string): boolean {
  return INSPECTED_VIEWS.includes(view);
}
const MAX_INSPECTOR = 560;

export function clampInspectorWidth(startWidth: number, startX: number, x: number): number {
  return Math.round(Math.min(MAX_INSPECTOR, Math.max(MIN_INSPECTOR, startWidth - (x - startX))));
}

function currentWidth(): number {
  const v = parseFloat(document.documentElement.style.getPropertyValue('--inspector-width'));
  return Number.isFinite(v) ? v : 300;
}

export function Resizer() {
  const drag = useRef<{ startX: number; startWidth: number } | null>(null);
  const onDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    e.preventDefault();
    e.currentTarget.setPointerCapture(e.pointerId);
    drag.current = { startX: e.clientX, startWidth: currentWidth() };
    document.body.classList.add('resizing');
  };
  const onMove = (e: ReactPointerEvent) => {
    const d = drag.current;
    if (!d) return;
    document.documentElement.style.setProperty('--inspector-width', `${clampInspectorWidth(d.startWidth, d.startX, e.clientX)}px`);
  };
  const onUp = () => {
    if (!drag.current) return;
    drag.current = null;
    document.body.classList.remove('resizing');
    writeKey(INSPECTOR_WIDTH_KEY, `${Math.round(currentWidth())}px`);
  };
  return (
    <div
      className="resizer"
      title="拖动调整宽度"
      role="separator"
      aria-orientation="vertical"
      onPointerDown={onDown}
      onPointerMove={onMove}
      onPointerUp={onUp}
      onPointerCancel={onUp}
    />
  );
}

export function Inspector() {
  const { state, dispatch } = useStore();
  const [mode, setMode] = useState<'panel' | 'zone'>('panel');
  const [tab, setTab] = useState<TabId>('context');
  const preview = state.taskPreview;
  useEffect(() => {
    if (preview) setMode('zone');
  }, [preview]);
  const active = state.tasks.filter((t) => t.state !== 'completed' && t.state !== 'failed' && t.state !== 'cancelled').length;

  return (
    <aside className="inspector">
      <div className="inspector__head">
        <div className="segmented" role="tablist">
          <button role="tab" aria-selected={mode === 'panel'} className={mode === 'panel' ? 'on' : ''} onClick={() => setMode('panel')}>
            数据面板
          </button>
          <button role="tab" aria-selected={mode === 'zone'} className={mode === 'zone' ? 'on' : ''} onClick={() => setMode('zone')}>
            任务展区
          </button>
        </div>
        <button className="icon-btn" title="关闭" onClick={() => dispatch({ type: 'toggle_inspector' })}>
          <Icon.close size={14} />
        </button>
      </div>
      {mode === 'panel' ? (
        <>
          <div className="inspector__tabs" role="tablist">
            {TABS.map(([id, label]) => (
              <button key={id} role="tab" aria-selected={tab === id} className={tab === id ? 'on' : ''} onClick={() => setTab(id)}>
                {label}
              </button>
            ))}
          </div>
          <div className="inspector__body">
            <InspectorTab tab={tab} state={state} />
          </div>
        </>
      ) : (
        <PreviewZone />
      )}
      {active > 0 && (
        <div className="inspector__foot">
          <span className="pulse-dot" />
          Agent 运行中 · {active} 任务
        </div>
      )}
    </aside>
  );
}
