import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startModelServer, type ModelServer } from '../../../../e2e/fixtures/modelServer.mjs';
import { createStore, settingsFor } from '../testing/harness';
import { initialState } from '../state/welcome';
import type { AppState } from '../state/types';
import { cleanTitle, titleFirstExchange } from './title';

let server: ModelServer;
beforeAll(async () => {
  server = await startModelServer();
});
afterAll(() => server.close());
beforeEach(() => server.reset());

/** A store whose active conversation has had one exchange, with the model on the stand-in server. */
async function firstExchange(extra: Partial<AppState['conversations'][number]> = {}) {
  const store = createStore({ ...initialState(), settings: await settingsFor(server) });
  store.dispatch({ type: 'new_conversation' });
  store.dispatch({ type: 'send_message', text: '帮我写一个备份脚本\n要每天跑' });
  const cid = store.getState().activeConversationId!;
  store.dispatch({ type: 'append_assistant_delta', delta: '好的，脚本如下……', cid });
  store.dispatch({ type: 'finish_streaming', ok: true, cid });
  if (extra.titleSource) store.dispatch({ type: 'rename_conversation', id: cid, title: '我起的', source: 'user' });
  const title = () => store.getState().conversations.find((c) => c.id === cid)!.title;
  return { store, cid, title };
}

describe('the title after the first exchange', () => {
  it('is written by the model in one short call that quotes the exchange', async () => {
    server.title('「每日备份脚本」');
    const { store, cid, title } = await firstExchange();
    await titleFirstExchange({ dispatch: store.dispatch, getState: store.getState, conversationId: cid });
    expect(title()).toBe('每日备份脚本');
    expect(server.titleRequests).toHaveLength(1);
    expect(server.titleRequests[0].rawBody).toContain('帮我写一个备份脚本');
    expect(server.requests).toHaveLength(0);
  });

  it.each([
    ['the model fails', () => {}, '帮我写一个备份脚本'],
    ['the model answers nothing usable', () => server.title('  \n'), '帮我写一个备份脚本'],
  ])('keeps the first line when %s', async (_name, script, expected) => {
    script();
    const { store, cid, title } = await firstExchange();
    await titleFirstExchange({ dispatch: store.dispatch, getState: store.getState, conversationId: cid });
    expect(title()).toBe(expected);
  });

  it('titles the welcome conversation after its first question too', async () => {
    server.title('磁盘检查');
    const store = createStore({ ...initialState(), settings: await settingsFor(server) });
    store.dispatch({ type: 'send_message', text: '看看磁盘' });
    const cid = store.getState().activeConversationId!;
    store.dispatch({ type: 'append_assistant_delta', delta: '还剩 20 GB。', cid });
    store.dispatch({ type: 'finish_streaming', ok: true, cid });
    await titleFirstExchange({ dispatch: store.dispatch, getState: store.getState, conversationId: cid });
    expect(store.getState().conversations.find((c) => c.id === cid)?.title).toBe('磁盘检查');
    // A second exchange asks for no title.
    store.dispatch({ type: 'send_message', text: '再看看内存' });
    store.dispatch({ type: 'append_assistant_delta', delta: '够用。', cid });
    store.dispatch({ type: 'finish_streaming', ok: true, cid });
    await titleFirstExchange({ dispatch: store.dispatch, getState: store.getState, conversationId: cid });
    expect(server.titleRequests).toHaveLength(1);
  });

  it('asks nothing when the user has named the conversation', async () => {
    server.title('每日备份脚本');
    const { store, cid, title } = await firstExchange({ titleSource: 'user' });
    await titleFirstExchange({ dispatch: store.dispatch, getState: store.getState, conversationId: cid });
    expect(title()).toBe('我起的');
    expect(server.titleRequests).toHaveLength(0);
  });

  it.each([
    ['标题：部署清单。', '部署清单'],
    ['"周报整理"\n其它说明', '周报整理'],
    ['<think>想想</think>\n**日志分析**', '日志分析'],
    ['一二三四五六七八九十一二三四五六七八九十一二三四五六七', '一二三四五六七八九十一二三四五六七八九十一二三四'],
  ])('cleans %j to %j', (text, title) => {
    expect(cleanTitle(text)).toBe(title);
  });
});
