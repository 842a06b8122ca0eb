// The window's own title bar: a drag region and, when there is a window to control, its buttons.
import { useEffect, useState, type MouseEvent } from 'react';
import { usePersistence } from '../ui/persistence/persistence';
import { getShell } from '../host/shell';
import { Icon, Logo } from '../ui/icons';

function ignore(p: Promise<unknown> | undefined): void {
  p?.catch(() => {});
}

export function TitleBar() {
  const shell = getShell();
  const controls = shell?.window ?? null;
  const [maximized, setMaximized] = useState(false);
  const persistence = usePersistence();

  useEffect(() => {
    if (!controls) return;
    const read = () => controls.isMaximized().then(setMaximized, () => {});
    read();
    return controls.onResized(read);
  }, [controls]);

  const onMouseDown = (e: MouseEvent) => {
    if (!controls || e.button !== 0 || (e.target as HTMLElement).closest('button')) return;
    if (e.detail === 2) ignore(controls.toggleMaximize());
    else ignore(controls.startDragging());
  };

  return (
    <header className="titlebar" onMouseDown={onMouseDown}>
      <div className="titlebar__brand">
        <Logo size={16} />
        <span>Quvera</span>
      </div>
      {/* In a browser tab the browser owns the window: buttons here would do nothing. */}
      {controls && (
        <div className="titlebar__buttons">
          <button title="最小化" onClick={() => ignore(controls.minimize())}>
            <Icon.minimize size={14} />
          </button>
          <button title={maximized ? '还原' : '最大化'} onClick={() => ignore(controls.toggleMaximize())}>
            {maximized ? <Icon.restore size={14} /> : <Icon.maximize size={14} />}
          </button>
          <button
            className="titlebar__close"
            title="关闭"
            onClick={() => {
              persistence?.writer.flush();
              ignore(controls.close());
            }}
          >
            <Icon.close size={14} />
          </button>
        </div>
      )}
    </header>
  );
}
