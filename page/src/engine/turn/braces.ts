// Brace matching outside JSON strings, shared by every tool-call candidate of one text.

const OUT = 0;
const IN = 1;
const ESC = 2;
const UNKNOWN = -2;
const NONE = -1;

class Grow {
  data: Int32Array;
  constructor(capacity: number) {
    this.data = new Int32Array(Math.max(16, capacity));
  }
  set(i: number, v: number): void {
    if (i >= this.data.length) {
      const next = new Int32Array(Math.max(i + 1, this.data.length * 2));
      next.set(this.data);
      this.data = next;
    }
    this.data[i] = v;
  }
}

class GrowBytes {
  data: Uint8Array;
  constructor(capacity: number) {
    this.data = new Uint8Array(Math.max(16, capacity));
  }
  set(i: number, v: number): void {
    if (i >= this.data.length) {
      const next = new Uint8Array(Math.max(i + 1, this.data.length * 2));
      next.set(this.data);
      this.data = next;
    }
    this.data[i] = v;
  }
}

interface Pass {
  start: number;
  /** Exclusive end: the text's end for a complete pass, the meeting point for a partial one. */
  end: number;
  /** String state before each position. */
  state: GrowBytes;
  /** For each "{" met outside a string: its "}" or NONE. */
  match: Grow;
  /** Complete passes only, built on first need: first later index with a lower depth. */
  nextLower?: Int32Array;
}

export class BraceMatcher {
  private readonly complete: Pass[] = [];
  private partial: Pass[] = [];

  constructor(private readonly text: string) {}

  /** Position of the "}" closing the "{" at `open`, or -1. */
  closeOf(open: number): number {
    // Callers ask in text order, so partial passes that end before this brace are done with.
    if (this.partial.length) this.partial = this.partial.filter((p) => p.end > open);
    for (const list of [this.complete, this.partial]) {
      for (const pass of list) {
        const k = open - pass.start;
        if (k >= 0 && open < pass.end && pass.state.data[k] === OUT) {
          const m = pass.match.data[k];
          if (m !== UNKNOWN) return m;
        }
      }
    }
    return this.run(open);
  }

  private run(start: number): number {
    const text = this.text;
    const n = text.length;
    const pass: Pass = { start, end: n, state: new GrowBytes(64), match: new Grow(64) };
    const stack: number[] = [];
    // At most three complete passes exist (one per string state); keep their arrays at hand.
    const others = this.complete.filter((p) => p.start < n);
    const otherStates = others.map((p) => p.state.data);
    const otherStarts = others.map((p) => p.start);
    let st = OUT;
    let met: Pass | null = null;
    let i = start;
    for (; i < n; i++) {
      if (i > start) {
        for (let k = 0; k < others.length; k++) {
          if (i >= otherStarts[k] && otherStates[k][i - otherStarts[k]] === st) {
            met = others[k];
            break;
          }
        }
        if (met) break;
      }
      const k = i - start;
      let states = pass.state.data;
      if (k >= states.length) {
        pass.state.set(k, st);
        states = pass.state.data;
      } else states[k] = st;
      const c = text.charCodeAt(i);
      if (st === OUT) {
        if (c === 123) {
          stack.push(i);
          pass.match.set(k, NONE);
        } else if (c === 125 && stack.length) pass.match.set(stack.pop()! - start, i);
        else if (c === 34) st = IN;
      } else if (st === IN) {
        if (c === 92) st = ESC;
        else if (c === 34) st = OUT;
      } else st = IN;
    }
    if (met) {
      pass.end = i;
      this.resolvePending(stack, met, i, pass);
      this.partial.push(pass);
    } else {
      this.complete.push(pass);
    }
    return pass.match.data[0];
  }

  /**
   * From the meeting point on, both passes see the same braces, so the k-th brace still open
   * (from the top) closes where the complete pass's depth first falls k below its level there.
   */
  private resolvePending(stack: number[], into: Pass, at: number, pass: Pass): void {
    const lower = this.nextLowerOf(into);
    let index = at - into.start;
    for (let k = stack.length - 1; k >= 0; k--) {
      index = index >= 0 ? lower[index] : NONE;
      pass.match.set(stack[k] - pass.start, index >= 0 ? into.start + index - 1 : NONE);
    }
  }

  private nextLowerOf(pass: Pass): Int32Array {
    if (pass.nextLower) return pass.nextLower;
    const length = this.text.length - pass.start + 1;
    const depth = new Int32Array(length);
    for (let i = pass.start, d = 0; i < this.text.length; i++) {
      if (pass.state.data[i - pass.start] === OUT) {
        const c = this.text.charCodeAt(i);
        if (c === 123) d++;
        else if (c === 125) d--;
      }
      depth[i - pass.start + 1] = d;
    }
    const lower = new Int32Array(length).fill(NONE);
    const pending: number[] = [];
    for (let i = length - 1; i >= 0; i--) {
      while (pending.length && depth[pending[pending.length - 1]] >= depth[i]) pending.pop();
      if (pending.length) lower[i] = pending[pending.length - 1];
      pending.push(i);
    }
    pass.nextLower = lower;
    return lower;
  }
}
