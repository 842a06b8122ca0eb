// Streaming display of one model round: pieces gather and are shown at most every 80 ms,
// never past the first "[TOOL:" and, until the end, 5 characters short of the edge.
import type { Dispatch } from '../state/actions';

const FLUSH_MS = 80;
const HOLD_BACK = 5;
const TAG = '[TOOL:';

export interface DisplayTarget {
  dispatch: Dispatch;
  conversationId?: string;
  signal: AbortSignal;
  /** Called with each piece that becomes visible. */
  onVisible(piece: string): void;
  /** Text put before the round's first visible piece (a break after an earlier round's text). */
  lead?(piece: string): string;
}

export class RoundDisplay {
  raw = '';
  private shown = 0;
  private started = false;
  private tagAt = -1;
  private reasoning = '';
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly target: DisplayTarget) {}

  content(piece: string): void {
    this.raw += piece;
    this.schedule();
  }

  reasoningPiece(piece: string): void {
    this.reasoning += piece;
    this.schedule();
  }

  private schedule(): void {
    if (this.timer) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.flush(false);
    }, FLUSH_MS);
  }

  flush(final: boolean): void {
    if (this.timer) {
      clearTimeout(this.timer);
      this.timer = null;
    }
    if (this.target.signal.aborted) return;
    // Earlier text was searched before; a tag can only begin near the shown edge or later.
    if (this.tagAt < 0) this.tagAt = this.raw.indexOf(TAG, Math.max(0, this.shown - TAG.length));
    const limit = this.tagAt >= 0 ? this.tagAt : final ? this.raw.length : this.raw.length - HOLD_BACK;
    const { dispatch, conversationId: cid } = this.target;
    if (limit > this.shown) {
      let piece = this.raw.slice(this.shown, limit);
      this.shown = limit;
      if (!this.started) {
        this.started = true;
        piece = (this.target.lead?.(piece) ?? '') + piece;
      }
      this.target.onVisible(piece);
      dispatch({ type: 'append_assistant_delta', delta: piece, cid });
    }
    if (this.reasoning) {
      const delta = this.reasoning;
      this.reasoning = '';
      dispatch({ type: 'append_assistant_reasoning', delta, cid });
    }
  }

  dispose(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }
}
