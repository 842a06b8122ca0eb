// The desktop side of the vendor relay: one session per Page, registered with the vendor
// service, long-polled for the phone's messages, with the agent's progress pushed back.
import { defaultMachineName } from '../../host/hostBridge';
import { bytesToBase64 } from './base64';
import { randomToken } from './ids';

export type RelayStatus = 'starting' | 'online' | 'phone' | 'error';
import { networkReasonZh, type Answerer, type PhoneApprovalView, type PhoneDecision } from '../../engine';

export type PhoneEvent =
  | { type: 'trace'; label: string }
  | { type: 'delta'; text: string }
  | { type: 'done'; ok: boolean; text: string }
  | ({ type: 'approval' } & PhoneApprovalView)
  | { type: 'approval_closed'; id: string; decision: PhoneDecision; by: Answerer };
export type StatusListener = (status: RelayStatus, detail?: string) => void;

export interface RelayHooks {
  onTask(text: string): void;
  onStatus(status: RelayStatus, detail?: string): void;
  /** The phone answered a permission request it was shown. */
  onDecision?(message: unknown): void;
}

/** What the client needs from the world; every part can be replaced in tests. */
export interface RelayEnv {
  base(): string;
  fetch(url: string, init?: RequestInit): Promise<Response>;
  log(line: string): void;
  machineName(): Promise<string>;
  version(): Promise<string>;
  saveFile(name: string, contentB64: string): Promise<string>;
  randomBytes(bytes: Uint8Array): void;
  timing: { heartbeatMs: number; pollWaitMs: number; unknownSessionPauseMs: number; failurePauseMs: number; deltaMs: number };
}

export const DEFAULT_TIMING: RelayEnv['timing'] = {
  heartbeatMs: 60_000,
  pollWaitMs: 20_000,
  unknownSessionPauseMs: 15_000,
  failurePauseMs: 3_000,
  deltaMs: 300,
};

interface Session {
  sid: string;
  key: string;
  name: string;
  ver: string;
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));
const json = (body: unknown): RequestInit => ({
  method: 'POST',
  headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify(body),
});

export class RelayClient {
  private session: Session | null = null;
  private started = false;
  // Each start gets its own number; loops and timers of an older start see the change and end.
  private generation = 0;
  private hooks: RelayHooks | undefined;
  private status: { status: RelayStatus; detail?: string } = { status: 'starting' };
  private listeners = new Set<StatusListener>();
  private heartbeat: ReturnType<typeof setInterval> | undefined;
  private pushChain: Promise<void> = Promise.resolve();
  private deltaBuffer = '';
  private deltaTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(private env: RelayEnv) {}

  isStarted(): boolean {
    return this.started;
  }

  currentStatus(): { status: RelayStatus; detail?: string } {
    return { ...this.status };
  }

  subscribe(listener: StatusListener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  phoneLink(): string {
    const s = this.session;
    if (!s) return '';
    const e = encodeURIComponent;
    return `${this.env.base()}/remote?sid=${e(s.sid)}&k=${e(s.key)}&name=${e(s.name)}&v=${e(s.ver)}&t=${e(Date.now().toString(36))}`;
  }

  async ensureStarted(hooks?: RelayHooks): Promise<void> {
    if (this.started) {
      if (hooks) this.hooks = hooks;
      return;
    }
    if (hooks) this.hooks = hooks;
    else this.env.log('remote: ensureStarted without hooks (panel caller first)');
    this.started = true;
    const generation = ++this.generation;
    this.setStatus('starting');

    const [name, ver] = await Promise.all([
      this.env.machineName().catch(() => ''),
      this.env.version().catch(() => ''),
    ]);
    if (generation !== this.generation) return;
    const session: Session = {
      sid: randomToken(32, this.env.randomBytes),
      key: randomToken(48, this.env.randomBytes),
      name: name || defaultMachineName(),
      ver: ver || '0.1.3',
    };
    this.session = session;
    const registered = await this.register(session, generation);
    if (generation !== this.generation) return;
    if (!registered) {
      // The service never learned this session: its link would only lead a phone nowhere.
      this.started = false;
      this.session = null;
      return;
    }
    this.setStatus('online');
    this.env.log(`remote: session started ${session.sid.slice(0, 8)}…`);
    this.heartbeat = setInterval(() => {
      // A successful beat after a failed one shows the session as working again.
      void this.register(session, generation).then((ok) => {
        if (ok && generation === this.generation && this.status.status === 'error') this.setStatus('online');
      });
    }, this.env.timing.heartbeatMs);
    void this.receiveLoop(session, generation);
  }

  /** Ends the session here only; the vendor service lets it lapse. */
  stop(): void {
    this.started = false;
    this.generation++;
    this.session = null;
    clearInterval(this.heartbeat);
    clearTimeout(this.deltaTimer);
    this.deltaTimer = undefined;
    this.deltaBuffer = '';
  }

  /** A new session id and key: links handed out before stop working. */
  restart(): Promise<void> {
    const hooks = this.hooks;
    this.stop();
    return this.ensureStarted(hooks);
  }

  /** Passes an event of the running task to the phone; deltas are gathered for a moment. */
  sendToPhone(event: PhoneEvent): void {
    if (!this.started || !this.session) return;
    if (event.type === 'delta') {
      this.deltaBuffer += event.text;
      if (this.deltaTimer === undefined) this.deltaTimer = setTimeout(() => this.flush(), this.env.timing.deltaMs);
      return;
    }
    this.flush();
    this.push(event);
  }

  private flush(): void {
    clearTimeout(this.deltaTimer);
    this.deltaTimer = undefined;
    if (!this.deltaBuffer) return;
    const text = this.deltaBuffer;
    this.deltaBuffer = '';
    this.push({ type: 'delta', text });
  }

  // Pushes go out one at a time, so the phone sees events in the order they happened.
  private push(event: PhoneEvent): void {
    const session = this.session;
    if (!session) return;
    const body = json({ sid: session.sid, k: session.key, msgs: [JSON.stringify(event)] });
    this.pushChain = this.pushChain
      .then(() => this.env.fetch(`${this.env.base()}/api/agent/relay/push`, body))
      .then(
        () => undefined,
        () => undefined,
      );
  }

  private setStatus(status: RelayStatus, detail?: string): void {
    this.status = { status, detail };
    try {
      this.hooks?.onStatus(status, detail);
    } catch {
      // A hook's failure is its own.
    }
    for (const listener of [...this.listeners]) {
      try {
        listener(status, detail);
      } catch {
        // One listener must not starve the others.
      }
    }
  }

  private async register(session: Session, generation: number): Promise<boolean> {
    const fail = (detail: string) => {
      if (generation === this.generation) this.setStatus('error', detail);
      return false;
    };
    try {
      const { sid, key, name, ver } = session;
      const res = await this.env.fetch(`${this.env.base()}/api/agent/relay/register`, json({ sid, key, name, ver }));
      if (res.status === 429) return fail('服务器中继繁忙，稍后重试');
      if (!res.ok) return fail(`中继注册失败(${res.status})`);
      return true;
    } catch (e) {
      return fail(`无法连接中继：${networkReasonZh(messageOf(e))}`);
    }
  }

  private async receiveLoop(session: Session, generation: number): Promise<void> {
    while (this.started && generation === this.generation) await this.pollOnce(session, generation);
  }

  private async pollOnce(session: Session, generation: number): Promise<void> {
    const { timing } = this.env;
    let res: Response;
    try {
      res = await this.env.fetch(
        `${this.env.base()}/api/agent/relay/poll`,
        json({ sid: session.sid, key: session.key, wait_ms: timing.pollWaitMs }),
      );
    } catch {
      // Unreachable service: a short pause instead of a tight loop of failing requests.
      return sleep(timing.failurePauseMs);
    }
    if (res.status === 401) return sleep(timing.unknownSessionPauseMs);
    if (!res.ok) return sleep(timing.failurePauseMs);
    let body: { msgs?: unknown };
    try {
      body = (await res.json()) as { msgs?: unknown };
    } catch (e) {
      this.env.log(`remote: poll res.json fail: ${messageOf(e)}`);
      return;
    }
    if (generation !== this.generation) return;
    const msgs = Array.isArray(body?.msgs) ? body.msgs : [];
    if (msgs.length) this.env.log(`remote: poll got ${msgs.length} raw0=${String(msgs[0]).slice(0, 80)}`);
    for (const raw of msgs) this.handle(raw, session);
  }

  private handle(raw: unknown, session: Session): void {
    let msg: { type?: unknown; text?: unknown; id?: unknown; name?: unknown; size?: unknown };
    try {
      msg = typeof raw === 'string' ? JSON.parse(raw) : (raw as typeof msg);
      if (!msg || typeof msg !== 'object') throw new Error('not an object');
    } catch (e) {
      this.env.log(`remote: poll msg parse fail: ${messageOf(e)} raw=${String(raw).slice(0, 80)}`);
      return;
    }
    if (msg.type === 'task') {
      const text = typeof msg.text === 'string' ? msg.text : '';
      if (text && this.hooks) {
        this.env.log(`remote: task dispatch: ${text.slice(0, 40)}`);
        this.setStatus('phone');
        try {
          this.hooks.onTask(text);
        } catch {
          // The intake reports its own failures.
        }
      } else {
        this.env.log('remote: task dropped (no hooks) — App 尚未注入执行回调');
      }
    } else if (msg.type === 'decision') {
      try {
        this.hooks?.onDecision?.(msg);
      } catch {
        // A late or unknown decision is the approvals' to ignore.
      }
    } else if (msg.type === 'file' && msg.id) {
      const name = typeof msg.name === 'string' && msg.name ? msg.name : 'file';
      const size = typeof msg.size === 'number' ? msg.size : 0;
      void this.receiveFile(session, String(msg.id), name, size);
    }
  }

  private async receiveFile(session: Session, id: string, name: string, size: number): Promise<void> {
    this.setStatus('phone');
    this.sendToPhone({ type: 'trace', label: `正在接收文件 ${name}` });
    try {
      const e = encodeURIComponent;
      const res = await this.env.fetch(
        `${this.env.base()}/api/agent/relay/dl?sid=${e(session.sid)}&k=${e(session.key)}&id=${e(id)}`,
      );
      if (!res.ok) throw new Error(`HTTP ${res.status}`);
      const bytes = new Uint8Array(await res.arrayBuffer());
      const path = await this.env.saveFile(name, bytesToBase64(bytes));
      this.sendToPhone({ type: 'trace', label: `文件已保存：${path}` });
      this.env.log(`remote: file received ${name} (${size}B) -> ${path}`);
    } catch (e) {
      this.sendToPhone({ type: 'trace', label: `文件接收失败：${name} ${messageOf(e)}` });
    }
  }
}
