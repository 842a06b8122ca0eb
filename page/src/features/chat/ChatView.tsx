// The chat view's upper part: the active conversation, following the bottom while it streams.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useEngine, useStore } from '../../ui/store';
import { emit, on } from '../../ui/windowEvents';
import { pendingReveal, revealDone } from './revealMessage';
import { regenerateReply, resumeReply, type Settings } from '../../engine';
import { Logo } from '../../ui/icons';
import { Composer } from './composer/Composer';
import { Gutter } from './Gutter';
import { failedReply } from './failedReply';
import { MessageView } from './MessageView';
import { TaskPlanCard } from './TaskPlanCard';
import { showsPlanCard } from './quiet';
import { useRevealFrom } from './useRevealFrom';

const FOLLOW_PX = 80;
const JUMP_BUTTON_PX = 400;
const HIT_MARK_MS = 2400;
const HIT_HOLD_MS = 1500;

function greeting(hour: number): string {
  if (hour < 6) return '夜深了，我们一起做点什么';
  if (hour < 11) return '上午好，我们一起做点什么';
  if (hour < 13) return '中午好，我们一起做点什么';
  if (hour < 18) return '下午好，我们一起做点什么';
  return '晚上好，我们一起做点什么';
}

export function ChatView() {
  const { state, dispatch, store } = useStore();
  const engine = useEngine();
  const conv = state.conversations.find((c) => c.id === state.activeConversationId);
  const resume = useCallback(
    (conversationId: string) => void resumeReply(engine, { dispatch, getState: store.getState, conversationId }),
    [dispatch, store, engine],
  );
  const regenerate = useCallback(
    (conversationId: string) => void regenerateReply(engine, { dispatch, getState: store.getState, conversationId }),
    [dispatch, store, engine],
  );
  // The raised limit is in the settings before the task goes on, so its first call sees it.
  const raise = useCallback(
    (conversationId: string, patch: Partial<Settings>) => {
      dispatch({ type: 'patch_settings', patch });
      void resumeReply(engine, { dispatch, getState: store.getState, conversationId });
    },
    [dispatch, store, engine],
  );
  const scroller = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  const heldHit = useRef<{ el: HTMLElement; until: number } | null>(null);
  const frame = useRef(0);
  const [showJump, setShowJump] = useState(false);
  const [activeTurn, setActiveTurn] = useState<string | null>(null);

  const messages = conv?.messages ?? [];
  const last = messages[messages.length - 1];
  const running = !!(conv && state.runningConvs[conv.id]);
  const turns = messages.filter((m) => m.role === 'user');
  const from = useRevealFrom(conv?.id, messages.length, scroller);

  const measure = useCallback(() => {
    frame.current = 0;
    const el = scroller.current;
    if (!el) return;
    const distance = el.scrollHeight - el.scrollTop - el.clientHeight;
    following.current = distance < FOLLOW_PX;
    setShowJump(distance > JUMP_BUTTON_PX);
    const line = el.getBoundingClientRect().top + el.clientHeight * 0.6;
    let current: string | null = null;
    for (const m of el.querySelectorAll<HTMLElement>('.msg--user')) {
      if (m.getBoundingClientRect().top < line) current = m.id.slice(4);
    }
    setActiveTurn(current);
  }, []);
  const onScroll = () => {
    if (!frame.current) frame.current = requestAnimationFrame(measure);
  };
  useEffect(() => () => cancelAnimationFrame(frame.current), []);

  useEffect(() => {
    following.current = true;
  }, [conv?.id]);

  // A message the user just sent is what they want to see, wherever they had scrolled to.
  const lastAsked = turns[turns.length - 1]?.id;
  const shownAsked = useRef(lastAsked);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (lastAsked !== shownAsked.current) {
      shownAsked.current = lastAsked;
      following.current = true;
    }
    if (el && following.current) el.scrollTop = el.scrollHeight;
  }, [last?.text, last?.trace?.length, messages.length, conv?.id, lastAsked]);

  // Messages grow after they are first placed: off-screen ones are laid out with a guessed
  // height until they come into view, code boxes and pictures settle later. While the view
  // follows the end, every such change keeps the end in view.
  const hasMessages = messages.length > 0;
  useEffect(() => {
    const el = scroller.current;
    const column = el?.firstElementChild;
    if (!el || !column || typeof ResizeObserver === 'undefined') return;
    const pin = new ResizeObserver(() => {
      if (following.current) el.scrollTop = el.scrollHeight;
      // A search hit stays in the middle while the messages around it settle to their heights.
      else if (heldHit.current && Date.now() < heldHit.current.until) heldHit.current.el.scrollIntoView({ block: 'center' });
    });
    pin.observe(column);
    return () => pin.disconnect();
  }, [conv?.id, hasMessages]);

  // A search hit: once its message is built, scroll it to the middle of the view and mark it.
  const [revealAsked, setRevealAsked] = useState(0);
  useEffect(() => on('quv-reveal-message', () => setRevealAsked((n) => n + 1)), []);
  useEffect(() => {
    const target = pendingReveal(conv?.id);
    if (!target) return;
    following.current = false;
    const el = document.getElementById(`msg-${target.messageId}`);
    if (!el) return;
    revealDone();
    el.scrollIntoView({ block: 'center' });
    heldHit.current = { el, until: Date.now() + HIT_HOLD_MS };
    el.classList.add('msg--hit');
    // Not cleared with the effect: more messages built above must not leave the mark on for good.
    setTimeout(() => el.classList.remove('msg--hit'), HIT_MARK_MS);
  }, [conv?.id, from, revealAsked]);

  const toBottom = () => {
    following.current = true;
    scroller.current?.scrollTo({ top: scroller.current.scrollHeight, behavior: 'smooth' });
  };
  const jumpTo = (id: string) => {
    following.current = false;
    document.getElementById(`msg-${id}`)?.scrollIntoView({ behavior: 'smooth', block: 'start' });
  };
  const stopRun = () => {
    if (!conv) return;
    dispatch({ type: 'finish_streaming', ok: false, cid: conv.id });
    dispatch({ type: 'ask_user', ask: null });
    dispatch({ type: 'permission_request', req: null });
    engine.stop(conv.id);
  };

  if (!conv || messages.length === 0) {
    return (
      <div className="chat chat--hero">
        <div className="hero">
          <div className="hero__mark">
            <Logo size={44} />
          </div>
          <h1 className="hero__title">{greeting(new Date().getHours())}</h1>
          <Composer hero />
        </div>
      </div>
    );
  }

  const plan = state.taskPlans[conv.id];
  // Retrying replaces the failed round, as editing and resending the question would.
  const retry = () => {
    const question = messages[messages.length - 2];
    if (question?.role !== 'user') return;
    dispatch({ type: 'truncate_from', messageId: question.id, cid: conv.id });
    emit('quv-send', question.text);
  };
  return (
    <div className="chat">
      <div className="chat__main">
        <Gutter turns={turns} activeId={activeTurn} onJump={jumpTo} />
        <div className="chat__scroll" ref={scroller} onScroll={onScroll}>
          <div className="chat__column">
            {showsPlanCard(plan, last) && <TaskPlanCard plan={plan!} />}
            {messages.map(
              (m, i) =>
                i >= from && (
                  <MessageView
                    key={m.id}
                    message={m}
                    cid={conv.id}
                    dispatch={dispatch}
                    onResume={i === messages.length - 1 && m.interrupted && !running ? resume : undefined}
                    onRaise={i === messages.length - 1 && m.spendStop && !running ? raise : undefined}
                    onRegenerate={
                      i === messages.length - 1 && !running && m.role === 'assistant' && messages[i - 1]?.role === 'user'
                        ? regenerate
                        : undefined
                    }
                    onRetry={
                      i === messages.length - 1 && !running && failedReply(m.text) && messages[i - 1]?.role === 'user' ? retry : undefined
                    }
                  />
                ),
            )}
            {running && (
              <div className="typing" aria-label="运行中">
                <span />
                <span />
                <span />
              </div>
            )}
          </div>
        </div>
        <div className="chat__floating">
          {showJump && (
            <button className="float-btn" title="回到最新处" onClick={toBottom}>
              ↓ 回到最新
            </button>
          )}
          {running && (
            <button className="float-btn float-btn--stop" onClick={stopRun}>
              停止
            </button>
          )}
        </div>
      </div>
      <Composer />
    </div>
  );
}
