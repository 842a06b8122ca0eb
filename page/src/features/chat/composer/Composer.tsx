// The input area: attachments, recall references, effort, voice, send and stop.
import { useCallback, useEffect, useRef, useState, type DragEvent, type KeyboardEvent } from 'react';
import { fileMeta } from '../../../host/hostBridge';
import { getShell, platform } from '../../../host/shell';
import { useControlModels, type ControlModel } from '../../../ui/controlSnapshot';
import { useEngine, useStore } from '../../../ui/store';
import { on, toast } from '../../../ui/windowEvents';
import { activeModelId, EFFORTS, limitsOf, selectHistory, titleFirstExchange, type ReasoningEffort, type Settings } from '../../../engine';
import { modelHealthKey, useCallRecord } from '../../../ui/modelHealth';
import { Dropdown } from '../../../ui/Dropdown';
import { Icon } from '../../../ui/icons';
import { currentModelName } from '../../../ui/modelList';
import { spendingLine } from '../spending/spendText';
import { AttachMenu } from './AttachMenu';
import {
  addAttachments,
  addRecall,
  attachmentSize,
  buildTurnText,
  extensionBadge,
  RECALL_MIME,
  recallIdFromDrop,
  type Attachment,
  type RecallRef,
} from './attachments';
import { useOutputRate } from './useOutputRate';
import { VoiceOverlay } from './VoiceOverlay';
import { answerScheduleAsk } from './scheduleAsk';

const MAX_INPUT_PX = 200;
const MODE_HINTS: Record<string, string> = {
  full_access: '完全访问：Agent 将在授权范围内自主执行',
  request: '请求确认：工具调用前会征求同意',
  chat: '对话模式：不操作电脑',
};

// The typed text survives switching conversations (and the hero/bottom switch of the composer).
let keptInput = '';

function ModelStatus({ settings, models }: { settings: Settings; models: ControlModel[] }) {
  const id = activeModelId(settings);
  const name = currentModelName(settings);
  const p = settings.provider;
  const described = p.kind === 'quvera' ? models.find((x) => x.model_id === id) : undefined;
  const record = useCallRecord(modelHealthKey(p.kind, p.endpoint, id));
  if (described?.status === 'maintenance') {
    return (
      <span className="status--bad">
        <Icon.warning size={13} /> {name} 维护中{described.maintenance_message ? ` · ${described.maintenance_message}` : ''}
      </span>
    );
  }
  if (described?.status === 'degraded') return <span className="status--bad">◐ {name} 降级运行</span>;
  if (record && !record.ok) {
    return (
      <span className="status--bad" title={record.reason}>
        <span className="status__dot">●</span> {name} 连接失败
      </span>
    );
  }
  if (record?.ok || described?.status === 'active') {
    return (
      <span
        className="status--ok"
        title={record ? `最近一次调用成功 · ${new Date(record.at).toLocaleTimeString('zh-CN', { hour12: false })}` : '控制面报告该模型在线'}
      >
        <span className="status__dot">●</span> {name} 在线
      </span>
    );
  }
  return (
    <span className="status--unknown" title="还没有向这个模型发出过请求，发送第一条消息后即可知道它是否可用">
      <span className="status__dot">○</span> {name} 未验证
    </span>
  );
}

/** Voice typing is the system's dictation on Windows; elsewhere there is no shortcut to name. */
function voiceHint(): string {
  return platform() === 'windows' ? '语音输入（Windows 系统听写 Win+H）' : '语音输入';
}

export function Composer({ hero = false }: { hero?: boolean }) {
  const { state, dispatch, store } = useStore();
  const engine = useEngine();
  const [input, setInputState] = useState(keptInput);
  const [attachments, setAttachments] = useState<Attachment[]>([]);
  const [recalls, setRecalls] = useState<RecallRef[]>([]);
  const [dragFiles, setDragFiles] = useState(false);
  const [voice, setVoice] = useState(false);
  const [burst, setBurst] = useState(0);
  const inputRef = useRef<HTMLTextAreaElement>(null);
  const attachRef = useRef(attachments);
  const recallRef = useRef(recalls);
  attachRef.current = attachments;
  recallRef.current = recalls;

  const setInput = (text: string) => {
    keptInput = text;
    setInputState(text);
  };

  const conv = state.conversations.find((c) => c.id === state.activeConversationId);
  const running = !!(conv && state.runningConvs[conv.id]);
  const live = conv?.messages[conv.messages.length - 1];
  const liveLength = live?.role === 'assistant' && live.streaming ? live.text.length : 0;
  const rate = useOutputRate(running, liveLength);
  const spending = running && conv ? state.taskSpending[conv.id] : undefined;
  const control = useControlModels();

  useEffect(() => {
    setAttachments([]);
    setRecalls([]);
  }, [state.activeConversationId]);

  useEffect(() => {
    const el = inputRef.current;
    if (!el) return;
    // Empty, the box is as tall as its rows: measuring it would lay the whole window out at
    // once, on the first view and after every send, for a height that is already known.
    if (!input) {
      el.style.height = '';
      return;
    }
    el.style.height = 'auto';
    el.style.height = `${Math.min(MAX_INPUT_PX, el.scrollHeight)}px`;
  }, [input]);

  const add = useCallback((entries: Attachment[]) => {
    const r = addAttachments(attachRef.current, entries);
    attachRef.current = r.list;
    setAttachments(r.list);
    r.notices.forEach(toast);
    return r.added;
  }, []);

  const addRecallRef = useCallback(
    (id: string) => {
      const s = store.getState();
      const c = s.conversations.find((x) => x.id === s.activeConversationId);
      const r = addRecall(recallRef.current, c?.messages ?? [], id);
      if (!r.ok) {
        if (r.notice) toast(r.notice);
        return;
      }
      recallRef.current = r.list;
      setRecalls(r.list);
      toast('已加入对话回忆引用（发送时附带该轮内容供模型检索）');
    },
    [store],
  );

  const submit = useCallback(
    (raw: string) => {
      const typed = raw.trim();
      const s = store.getState();
      const active = s.conversations.find((c) => c.id === s.activeConversationId);
      if (!typed || (active && s.runningConvs[active.id])) return;
      const messages = active?.messages ?? [];
      const history = selectHistory(messages);
      // Asked in words for a schedule of the previous goal: made here, no turn runs.
      if (attachRef.current.length === 0 && answerScheduleAsk(typed, messages, engine, dispatch, s.settings, Date.now())) {
        setInput('');
        return;
      }
      const turnText = buildTurnText(typed, messages, recallRef.current, attachRef.current);
      dispatch({ type: 'send_message', text: typed });
      setInput('');
      setAttachments([]);
      setRecalls([]);
      attachRef.current = [];
      recallRef.current = [];
      const after = store.getState();
      const conversationId = after.activeConversationId ?? undefined;
      void engine
        .send(turnText, { dispatch, currentSettings: () => store.getState().settings, history, conversationId })
        .then(() => (conversationId ? titleFirstExchange({ dispatch, getState: store.getState, conversationId }) : undefined));
    },
    [dispatch, store, engine],
  );

  useEffect(() => {
    const offs = [
      on('quv-edit', (d) => {
        setInput(typeof d === 'string' ? d : '');
        requestAnimationFrame(() => {
          const el = inputRef.current;
          if (!el) return;
          el.focus();
          el.setSelectionRange(el.value.length, el.value.length);
        });
      }),
      on('quv-send', (d) => submit(typeof d === 'string' ? d : '')),
      on('quv-recall-add', (d) => {
        const id = (d as { id?: unknown } | null)?.id;
        if (typeof id === 'string' && id) addRecallRef(id);
      }),
    ];
    const shell = getShell();
    if (shell) {
      offs.push(
        shell.onFileDrop((e) => {
          if (e.type === 'enter' || e.type === 'over') setDragFiles(true);
          else if (e.type === 'leave') setDragFiles(false);
          else {
            setDragFiles(false);
            if (!e.paths.length) return;
            void fileMeta(e.paths)
              .then((list) => {
                const added = add(list.filter((f) => f.exists));
                toast(`已附加 ${added} 个文件`);
              })
              .catch(() => {});
          }
        }),
      );
    }
    return () => offs.forEach((off) => off());
  }, [submit, add, addRecallRef]);

  const stopAll = () => {
    const id = store.getState().activeConversationId ?? undefined;
    dispatch({ type: 'finish_streaming', ok: false, cid: id });
    dispatch({ type: 'ask_user', ask: null });
    dispatch({ type: 'permission_request', req: null });
    engine.stop(id);
    engine.stop();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== 'Enter' || e.shiftKey || e.nativeEvent.isComposing) return;
    e.preventDefault();
    if (running || !input.trim()) return;
    setBurst((b) => b + 1);
    submit(input);
  };

  const acceptsRecall = (e: DragEvent) => e.dataTransfer.types.includes(RECALL_MIME) || e.dataTransfer.types.includes('text/plain');
  const onDrop = (e: DragEvent) => {
    if (!acceptsRecall(e)) return;
    const id = recallIdFromDrop(e.dataTransfer.getData(RECALL_MIME), e.dataTransfer.getData('text/plain'));
    if (!id) return;
    e.preventDefault();
    addRecallRef(id);
  };

  const mode = state.settings.executionMode;
  const effort = (state.settings.reasoningEffort in EFFORTS ? state.settings.reasoningEffort : 'fast') as ReasoningEffort;
  const hasMessages = !!conv?.messages.length;

  return (
    <div className={`composer${hero ? ' composer--hero' : ''}`} onDragOver={(e) => acceptsRecall(e) && e.preventDefault()} onDrop={onDrop}>
      {dragFiles && (
        <div className="drop-overlay">
          <div className="drop-overlay__box">
            <div className="drop-overlay__icon">⤓</div>
            <div className="drop-overlay__title">松手拖进文件</div>
            <div className="drop-overlay__note">将附加到输入框 · 最多 8 个 · 单个 ≤500MB</div>
          </div>
        </div>
      )}
      <div className="composer__box">
        {(recalls.length > 0 || attachments.length > 0) && (
          <div className="composer__chips">
            {recalls.map((r) => (
              <span key={r.id} className="chip-att chip-att--recall" title="发送时附带该轮完整对话，供模型回忆检索（界面不展示内容）">
                <span className="chip-att__badge">回忆</span>第 {r.n} 轮对话
                <button aria-label="移除回忆引用" onClick={() => setRecalls((l) => l.filter((x) => x.id !== r.id))}>
                  ×
                </button>
              </span>
            ))}
            {attachments.map((a) => (
              <span key={a.path} className="chip-att" title={a.path}>
                <span className="chip-att__badge">{extensionBadge(a.name)}</span>
                <span className="chip-att__name">{a.name}</span>
                <span className="chip-att__size">{attachmentSize(a.size)}</span>
                <button aria-label="移除附件" onClick={() => setAttachments((l) => l.filter((x) => x.path !== a.path))}>
                  ×
                </button>
              </span>
            ))}
          </div>
        )}
        <textarea
          ref={inputRef}
          className="composer__input"
          rows={hero ? 3 : 1}
          value={input}
          placeholder={mode === 'chat' ? '对话…（当前为对话模式，不操作电脑）' : '描述目标，Enter 发送，Shift+Enter 换行'}
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={onKeyDown}
        />
        <div className="composer__dock">
          <AttachMenu add={add} />
          <button className="icon-btn" title={voiceHint()} onClick={() => setVoice(true)}>
            <Icon.mic size={16} />
          </button>
          <Dropdown chipClass="chip--soft" up chip={<span>{EFFORTS[effort].label}</span>}>
            {(close) =>
              (Object.keys(EFFORTS) as ReasoningEffort[]).map((k) => (
                <button
                  key={k}
                  className={`menu-item${k === effort ? ' menu-item--selected' : ''}`}
                  role="option"
                  aria-selected={k === effort}
                  onClick={() => {
                    dispatch({ type: 'patch_settings', patch: { reasoningEffort: k } });
                    close();
                  }}
                >
                  <span className="menu-item__label">{EFFORTS[k].label.replace('思考 · ', '')}</span>
                  <span className="menu-item__note">{EFFORTS[k].note}</span>
                </button>
              ))
            }
          </Dropdown>
          <span className="composer__spacer" />
          {running ? (
            <button className="send-btn send-btn--stop" title="立即暂停（全局最高级）" onClick={stopAll}>
              <Icon.stop size={16} />
            </button>
          ) : (
            <button
              key={burst}
              className={`send-btn${burst ? ' send-btn--burst' : ''}`}
              title="发送"
              disabled={!input.trim()}
              onClick={() => {
                setBurst((b) => b + 1);
                submit(input);
              }}
            >
              <Icon.send size={16} />
            </button>
          )}
        </div>
      </div>
      {hasMessages && (
        <div className="composer__status">
          <span>
            <ModelStatus settings={state.settings} models={control.models} />
            {running && rate !== null && liveLength > 0 ? ` · 输出 ${rate} 字/s` : ''}
            {spending && <span className="composer__spend"> · {spendingLine(spending, limitsOf(state.settings))}</span>}
            {control.offline ? ' · 控制面离线（本地模式）' : ''}
          </span>
          <span className="composer__foot">Quvera 可能出错，重要操作请核查。 {MODE_HINTS[mode] ?? ''}</span>
        </div>
      )}
      {voice && (
        <VoiceOverlay
          onDone={(text) => {
            setVoice(false);
            if (!text) return;
            setInput(keptInput ? `${keptInput} ${text}` : text);
            inputRef.current?.focus();
          }}
        />
      )}
    </div>
  );
}
