import { IntList } from './intList';

// Brace matching outside JSON strings for the tool-call candidates of one text, in one sweep.
//
// A scan that starts at a candidate's "{" (outside a string) is a walk through three states:
// outside a string, inside one, just after a backslash inside one. Two walks that are in the
// same state at the same place agree from there on, so at any place at most three walks are
// alive, one per state, and only the one outside a string counts braces. The sweep carries
// those (at most three) walks side by side and merges two the moment they meet. Each walk keeps
// only the brace levels at which candidates are still open: a "}" that brings its depth below
// the top such level closes them. Ordinary characters cost what a plain brace-counting pass
// costs, whatever the number of unfinished calls.

const NONE = -1;
const UNKNOWN = -2;
const NO_LEVEL = -0x7fffffff;

interface Walk {
  /** Kept up to date only between sweeps. */
  depth: number;
  /** Ascending depths at which candidates wait for their "}". */
  levels: IntList;
  /** The candidates waiting at each of those depths: first and last of a chain through `next`. */
  heads: IntList;
  tails: IntList;
}

/** The k-th candidate's "{", in non-decreasing order; a negative value once there are no more. */
export type OpenOf = (k: number) => number;

export class BraceMatcher {
  private readonly closes = new IntList();
  /** Chains the candidates that wait at one level (walks that meet join their chains). */
  private readonly next = new IntList();
  private pos = 0;
  private ended = false;
  /** The highest candidate known to close, or -1. */
  private lastClosed = NONE;
  /** The depth of the walk the last merge returned. */
  private mergedDepth = 0;
  private out: Walk | null = null;
  private inside: Walk | null = null;
  private escaped: Walk | null = null;
  /** The first candidate not yet met by the sweep, and its "{". */
  private nextK = 0;
  private nextOpen: number;
  /**
   * Walks that ended or were merged away, kept for the next candidate: a reply of unfinished
   * calls starts and drops a walk at nearly every tag, and fresh typed arrays each time cost
   * more in allocation and collection than the sweep itself.
   */
  private readonly spare: Walk[] = [];
  /** Scratch for merge. */
  private readonly above = new IntList();

  constructor(
    private readonly text: string,
    private readonly openOf: OpenOf,
  ) {
    this.nextOpen = openOf(0);
  }

  /** Position of the "}" closing the k-th candidate's "{", or -1. */
  closeOf(k: number): number {
    if (k < this.closes.length && this.closes.data[k] !== UNKNOWN) return this.closes.data[k];
    if (this.ended || this.openOf(k) < 0) return NONE;
    this.sweep(k);
    return k < this.closes.length && this.closes.data[k] !== UNKNOWN ? this.closes.data[k] : NONE;
  }

  /** Whether the k-th candidate or a later one may still turn out to close. */
  mayCloseFrom(k: number): boolean {
    return !this.ended || k <= this.lastClosed;
  }

  private sweep(target: number): void {
    const text = this.text;
    const n = text.length;
    const closes = this.closes;
    const next = this.next;
    let i = this.pos;
    let nextOpen = this.nextOpen;
    // The walks live in locals while sweeping: a quote only swaps two of them.
    let out = this.out;
    let inside = this.inside;
    let escaped = this.escaped;
    let dOut = out ? out.depth : 0;
    let dIn = inside ? inside.depth : 0;
    let dEsc = escaped ? escaped.depth : 0;
    let done = target < closes.length && closes.data[target] !== UNKNOWN;
    while (!done) {
      if (i === nextOpen) {
        if (out === null) {
          out = this.newWalk();
          dOut = 0;
        }
        dOut++;
        const first = this.nextK;
        while (nextOpen === i) {
          next.push(this.nextK + 1);
          closes.push(UNKNOWN);
          nextOpen = this.openOf(++this.nextK);
        }
        next.data[this.nextK - 1] = NONE;
        out.levels.push(dOut);
        out.heads.push(first);
        out.tails.push(this.nextK - 1);
        if (escaped !== null) {
          inside = this.merge(escaped, dEsc, inside, dIn);
          dIn = this.mergedDepth;
          escaped = null;
        }
        i++;
        continue;
      }
      if (i >= n) break;
      if (out === null && inside === null && escaped === null) {
        // Nothing is waiting: jump to the next candidate.
        i = nextOpen >= 0 ? nextOpen : n;
        continue;
      }
      if (escaped === null) {
        // Up to the next closing brace nothing changes but the depth, and a quote only swaps the
        // walks outside and inside a string. A backslash matters only to a walk inside one.
        const limit = nextOpen >= 0 && nextOpen < n ? nextOpen : n;
        while (i < limit) {
          const c = text.charCodeAt(i);
          if (c === 123) dOut++;
          else if (c === 34) {
            const w = out;
            out = inside;
            inside = w;
            const d = dOut;
            dOut = dIn;
            dIn = d;
          } else if (c === 125 || (c === 92 && inside !== null)) break;
          i++;
        }
        if (i === limit) continue;
      }
      const c = text.charCodeAt(i);
      if (c === 34) {
        // Outside becomes inside and inside outside; a walk after a backslash stays inside.
        const w = out;
        const d = dOut;
        out = inside;
        dOut = dIn;
        if (escaped === null) {
          inside = w;
          dIn = d;
        } else {
          inside = this.merge(escaped, dEsc, w, d);
          dIn = this.mergedDepth;
          escaped = null;
        }
      } else if (c === 92) {
        const w = inside;
        const d = dIn;
        inside = escaped;
        dIn = dEsc;
        escaped = w;
        dEsc = d;
      } else {
        if (c === 125 && out !== null && --dOut < topOf(out)) {
          const levels = out.levels;
          while (levels.length && dOut < levels.data[levels.length - 1]) {
            levels.pop();
            out.tails.pop();
            for (let k = out.heads.pop(); k !== NONE; k = next.data[k]) {
              closes.data[k] = i;
              if (k > this.lastClosed) this.lastClosed = k;
            }
          }
          if (levels.length === 0) {
            this.spare.push(out);
            out = null;
          }
          done = target < closes.length && closes.data[target] !== UNKNOWN;
        } else if (c === 123) dOut++;
        if (escaped !== null) {
          inside = this.merge(escaped, dEsc, inside, dIn);
          dIn = this.mergedDepth;
          escaped = null;
        }
      }
      i++;
    }
    if (out !== null) out.depth = dOut;
    if (inside !== null) inside.depth = dIn;
    if (escaped !== null) escaped.depth = dEsc;
    this.pos = i;
    this.out = out;
    this.inside = inside;
    this.escaped = escaped;
    this.nextOpen = nextOpen;
    if (i >= n) this.ended = true;
  }

  /**
   * Two walks that met: from here on a "}" closes the top level of both, so their levels line up
   * from the top. The smaller list goes into the larger, touching only the larger one's levels
   * above the smaller one's lowest; candidates at one level join chains in constant time.
   */
  private merge(a: Walk | null, da: number, b: Walk | null, db: number): Walk | null {
    if (a === null || a.levels.length === 0) {
      if (a !== null) this.spare.push(a);
      this.mergedDepth = db;
      return b;
    }
    if (b === null || b.levels.length === 0) {
      if (b !== null) this.spare.push(b);
      this.mergedDepth = da;
      return a;
    }
    const aBig = a.levels.length >= b.levels.length;
    const big = aBig ? a : b;
    const small = aBig ? b : a;
    this.mergedDepth = aBig ? da : db;
    const shift = aBig ? da - db : db - da;
    const lowest = small.levels.data[0] + shift;
    const last = big.levels.length - 1;
    if (lowest >= big.levels.data[last]) {
      // The usual meeting: the smaller walk's levels all lie at or above the larger one's top.
      let s = 0;
      if (lowest === big.levels.data[last]) {
        this.next.data[big.tails.data[last]] = small.heads.data[0];
        big.tails.data[last] = small.tails.data[0];
        s = 1;
      }
      for (; s < small.levels.length; s++) {
        big.levels.push(small.levels.data[s] + shift);
        big.heads.push(small.heads.data[s]);
        big.tails.push(small.tails.data[s]);
      }
      this.spare.push(small);
      return big;
    }
    const above = this.above;
    above.length = 0;
    while (big.levels.length && big.levels.data[big.levels.length - 1] >= lowest) {
      above.push(big.levels.pop());
      above.push(big.heads.pop());
      above.push(big.tails.pop());
    }
    const rest = above.data;
    let s = 0;
    let t = above.length - 3;
    while (s < small.levels.length || t >= 0) {
      const fromSmall = s < small.levels.length ? small.levels.data[s] + shift : Infinity;
      const fromBig = t >= 0 ? rest[t] : Infinity;
      if (fromSmall === fromBig) {
        this.next.data[rest[t + 2]] = small.heads.data[s];
        big.levels.push(fromBig);
        big.heads.push(rest[t + 1]);
        big.tails.push(small.tails.data[s]);
        s++;
        t -= 3;
      } else if (fromSmall < fromBig) {
        big.levels.push(fromSmall);
        big.heads.push(small.heads.data[s]);
        big.tails.push(small.tails.data[s]);
        s++;
      } else {
        big.levels.push(fromBig);
        big.heads.push(rest[t + 1]);
        big.tails.push(rest[t + 2]);
        t -= 3;
      }
    }
    this.spare.push(small);
    return big;
  }

  private newWalk(): Walk {
    const walk = this.spare.pop();
    if (walk === undefined) return { depth: 0, levels: new IntList(16), heads: new IntList(16), tails: new IntList(16) };
    walk.depth = 0;
    walk.levels.length = 0;
    walk.heads.length = 0;
    walk.tails.length = 0;
    return walk;
  }
}

function topOf(walk: Walk): number {
  return walk.levels.length ? walk.levels.data[walk.levels.length - 1] : NO_LEVEL;
}
