import { describe, expect, it } from 'vitest';
import { createEngine, createStore, initialState } from '../../../engine';
import { answerScheduleAsk } from './scheduleAsk';

function setUp() {
  const store = createStore(initialState(1));
  const engine = createEngine();
  const ask = (text: string) => {
    const s = store.getState();
    const conv = s.conversations.find((c) => c.id === s.activeConversationId);
    return answerScheduleAsk(text, conv?.messages ?? [], engine, store.dispatch, s.settings, Date.now());
  };
  return { store, engine, ask };
}

describe('"把这个设为每天 9:00 执行"', () => {
  it('makes the previous goal a schedule and answers without a turn', () => {
    const { store, engine, ask } = setUp();
    store.dispatch({ type: 'send_message', text: '整理下载文件夹里的截图' });
    store.dispatch({ type: 'finish_streaming', ok: true });
    expect(ask('把这个设为每天 9:00 执行')).toBe(true);
    const [s] = engine.schedules.list();
    expect(s).toMatchObject({ goal: '整理下载文件夹里的截图', rule: { kind: 'daily', time: '9:00' }, enabled: true });
    expect(s.proposed).toBeUndefined();
    const state = store.getState();
    const last = state.conversations.find((c) => c.id === state.activeConversationId)!.messages.at(-1)!;
    expect(last.role).toBe('assistant');
    expect(last.streaming).toBe(false);
    expect(last.text).toContain('每天 9:00');
    expect(state.runningConvs).toEqual({});
  });

  it('leaves other messages to the model, and needs a goal to point at', () => {
    const { engine, ask, store } = setUp();
    const fresh = createStore(initialState(1));
    fresh.dispatch({ type: 'new_conversation' });
    expect(answerScheduleAsk('把这个设为每天 9:00 执行', [], engine, fresh.dispatch, fresh.getState().settings, 0)).toBe(false);
    store.dispatch({ type: 'send_message', text: '写周报' });
    expect(ask('把标题设为红色')).toBe(false);
    expect(engine.schedules.list()).toEqual([]);
  });
});
