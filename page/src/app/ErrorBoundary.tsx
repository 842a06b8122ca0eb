// The outermost component: a failure while drawing replaces the window with a way back,
// never a blank page.
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { dbg } from '../host/hostBridge';
import { Icon } from '../ui/icons';
import type { Persistence } from '../ui/persistence/persistence';
import { startOver, type StartOverFrom } from './startOver';

interface State {
  error: Error | null;
  /** Set while a new start is being prepared, and to its failure when it could not be. */
  startingOver: StartOverFrom | null;
  startOverError: string | null;
}

interface Props {
  children?: ReactNode;
  /** Lets the screen begin again from a repaired or an empty state. */
  persistence?: Persistence | null;
  /** For tests: what happens instead of reloading the page. */
  reload?: () => void;
}

const RETRY_WINDOW_MS = 50;

export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null, startingOver: null, startOverError: null };
  private retriedAt = 0;

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    dbg(`render-crash: ${error.message}\n${info.componentStack ?? ''}`);
    // Drawing failed again right after "重新加载": the state itself is broken, start over.
    if (this.retriedAt && Date.now() - this.retriedAt < RETRY_WINDOW_MS) window.location.reload();
  }

  private retry = () => {
    this.retriedAt = Date.now();
    this.setState({ error: null });
  };

  // When the saved state itself fails to draw, "重新加载" and a restart lead back here: these two
  // begin again from data that draws, with the original kept as a copy first.
  private beginAgain = (from: StartOverFrom) => {
    this.setState({ startingOver: from, startOverError: null });
    const reload = this.props.reload ?? (() => window.location.reload());
    startOver(from, { persistence: this.props.persistence ?? null, reload }).catch((e: unknown) =>
      this.setState({ startingOver: null, startOverError: `原数据未能另存为备份，未做任何更改：${e instanceof Error ? e.message : String(e)}` }),
    );
  };

  render() {
    const { error, startingOver, startOverError } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="crash" role="alert">
        <div className="crash__icon" aria-hidden="true"><Icon.warning size={48} /></div>
        <h1 className="crash__title">页面出了点问题，但不会白屏了</h1>
        <pre className="crash__message">{error.message}</pre>
        <div className="crash__actions">
          <button className="btn btn--primary" onClick={this.retry}>重新加载</button>
          <button className="btn" onClick={() => window.location.reload()}>强制重启界面</button>
        </div>
        <p className="crash__hint">每次启动都出现此页面？可以从修复后的数据或空白状态重新开始，原数据会先另存为备份。</p>
        <div className="crash__actions">
          <button className="btn" disabled={startingOver !== null} onClick={() => this.beginAgain('repaired')}>
            {startingOver === 'repaired' ? '正在备份…' : '从修复后的数据启动'}
          </button>
          <button className="btn" disabled={startingOver !== null} onClick={() => this.beginAgain('empty')}>
            {startingOver === 'empty' ? '正在备份…' : '从空白状态启动'}
          </button>
        </div>
        {startOverError && <p className="crash__hint crash__hint--error" role="status">{startOverError}</p>}
      </div>
    );
  }
}
