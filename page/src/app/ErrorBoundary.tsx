// The outermost component: a failure while drawing replaces the window with a way back,
// never a blank page.
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { dbg } from '../host/hostBridge';
import { Icon } from '../ui/icons';

interface State {
  error: Error | null;
}

const RETRY_WINDOW_MS = 50;

export class ErrorBoundary extends Component<{ children?: ReactNode }, State> {
  state: State = { error: null };
  private retriedAt = 0;

  static getDerivedStateFromError(error: unknown): State {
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

  render() {
    const { error } = this.state;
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
      </div>
    );
  }
}
