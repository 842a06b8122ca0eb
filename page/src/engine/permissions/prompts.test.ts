import { beforeEach, describe, expect, it } from 'vitest';
import { createStore } from '../state/store';
import { createEngine, type Engine } from '../createEngine';
import type { Dispatch } from '../state/actions';
import { conversationKey } from '../registry';
import { handleAskUser, makeQuestionCallback as makeCallback, normalizeQuestions } from './prompts';

let engine: Engine;
beforeEach(() => {
  engine = createEngine();
});

function makeQuestionCallback(opts: { dispatch: Dispatch; conversationId: string }) {
  return makeCallback({ ...opts, prompts: engine.prompts, questions: engine.questions });
}

const noTrace = () => {};

describe('ask_user', () => {
  it('normalises absurd arguments to at most 5 questions of 5 options', () => {
    const raw = Array.from({ length: 9 }, (_, i) => ({
      question: i === 0 ? 'q'.repeat(400) : { nested: i },
      options: [1, null, 'x'.repeat(200), 4, 5, 6],
      allowCustom: i === 1 ? false : 'no',
    }));
    const out = normalizeQuestions(raw);
    expect(out.length).toBe(5);
    expect(out[0].question.length).toBe(300);
    expect(out[1]).toMatchObject({ question: '{"nested":1}', allowCustom: false });
    expect(out[0].options).toEqual(['1', '', 'x'.repeat(120), '4', '5']);
    expect(out[2].allowCustom).toBe(true);
    expect(normalizeQuestions('not a list')).toEqual([]);
  });

  it('feeds the answers back as numbered lines', async () => {
    const store = createStore();
    const ask = makeQuestionCallback({ dispatch: store.dispatch, conversationId: 'c1' });
    const result = handleAskUser({ questions: [{ question: '颜色？', options: ['红'] }, { question: '尺寸？' }] }, ask, noTrace);
    store.getState().pendingAsk!.resolve([
      { question: '颜色？', choice: '红' },
      { question: '尺寸？', choice: '' },
    ]);
    expect(await result).toEqual({
      ok: true,
      summary: '用户回答：\n1. 颜色？ → 红\n2. 尺寸？ → （用户跳过）\n请根据以上回答继续；如仍需澄清可再次提问（建议不超过两轮）。',
    });
    expect(await handleAskUser({}, undefined, noTrace)).toEqual({ ok: false, summary: '当前环境不支持向用户提问' });
  });

  it('a stop gives the single stopped answer line', async () => {
    const store = createStore();
    engine.turns.register(conversationKey('c1'), new AbortController());
    const result = handleAskUser({ questions: [{ question: '继续吗？' }] }, makeQuestionCallback({ dispatch: store.dispatch, conversationId: 'c1' }), noTrace);
    engine.stop('c1');
    expect((await result).summary).toContain('\n1. （已停止） → （用户已停止本次任务）\n');
    expect(store.getState().pendingAsk).toBeNull();
  });

  it('a second conversation waits behind the question on screen', async () => {
    const store = createStore();
    const first = makeQuestionCallback({ dispatch: store.dispatch, conversationId: 'c1' })([{ question: 'A?', options: [], allowCustom: true }]);
    const second = makeQuestionCallback({ dispatch: store.dispatch, conversationId: 'c2' })([{ question: 'B?', options: [], allowCustom: true }]);
    expect(store.getState().pendingAsk?.questions[0].question).toBe('A?');
    const shownFirst = store.getState().pendingAsk!;
    store.dispatch({ type: 'ask_user', ask: null });
    shownFirst.resolve([{ question: 'A?', choice: '1' }]);
    expect(await first).toEqual([{ question: 'A?', choice: '1' }]);
    expect(store.getState().pendingAsk?.questions[0].question).toBe('B?');
    store.getState().pendingAsk!.resolve([{ question: 'B?', choice: '2' }]);
    expect(await second).toEqual([{ question: 'B?', choice: '2' }]);
    expect(store.getState().pendingAsk).toBeNull();
  });
});
