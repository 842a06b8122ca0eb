// Streams and refusals in the shapes the real services send, replayed on a loopback server to the
// clients and through whole turns: each one a way a real reply was once read wrong.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startModelServer, type ModelServer, type ScriptedReply } from '../../../../e2e/fixtures/modelServer.mjs';
import { createStore, reply, createEngine, type Engine, settingsFor, startTurn } from '../testing/harness';
import type { ProviderKind } from '../state/types';
import { createClient } from './build';
import { probeModel } from './probe';
import type { ProviderError, StreamRequest } from './types';

let server: ModelServer;
beforeAll(async () => {
  server = await startModelServer({
    anthropicRules: { adaptiveOnly: ['claude-opus-4-7', 'claude-next'], maxOutput: { 'claude-opus-4-1': 32000, 'claude-custom': 20000 } },
  });
});
afterAll(() => server.close());
let engine: Engine;
beforeEach(() => {
  engine = createEngine();
});
afterEach(() => server.reset());

const sse = (...events: object[]) => events.map((e) => `data: ${JSON.stringify(e)}\n\n`).join('') + 'data: [DONE]\n\n';
const named = (...events: { type: string }[]) => events.map((e) => `event: ${e.type}\ndata: ${JSON.stringify(e)}\n\n`).join('');
const chunk = (delta: object, finish: string | null = null, extra: object = {}) => ({
  id: 'chatcmpl-1',
  object: 'chat.completion.chunk',
  created: 1767225600,
  model: 'm',
  choices: [{ index: 0, delta, finish_reason: finish, ...extra }],
});

const RECORDED = {
  // OpenAI: a refusal streams under delta.refusal, content stays null.
  refusal: sse(
    chunk({ role: 'assistant', content: null, refusal: '' }),
    chunk({ refusal: '抱歉，' }),
    chunk({ refusal: '我无法协助完成这个请求。' }),
    chunk({}, 'stop'),
  ),
  // OpenRouter (Kimi, GLM, Claude behind it): reasoning under delta.reasoning.
  routerReasoning: sse(
    chunk({ role: 'assistant', content: '', reasoning: '先想一下' }),
    chunk({ content: '', reasoning: '用户要一个数字。', reasoning_details: [{ type: 'reasoning.text', text: '用户要一个数字。' }] }),
    chunk({ content: '42' }),
    chunk({ content: '' }, 'stop'),
    { id: 'gen-1', choices: [], usage: { prompt_tokens: 14, completion_tokens: 20, completion_tokens_details: { reasoning_tokens: 12 } } },
  ),
  // Moonshot: usage inside the finishing choice.
  moonshotUsage: sse(
    chunk({ role: 'assistant', content: '' }),
    chunk({ content: '你好！' }),
    chunk({}, 'stop', { usage: { prompt_tokens: 8, completion_tokens: 11, total_tokens: 19, cached_tokens: 0 } }),
  ),
  // Anthropic-style streams whose start says 0 input tokens: the final figure is in message_delta.
  anthropicLateInput: named(
    { type: 'message_start', message: { id: 'msg_1', type: 'message', role: 'assistant', content: [], model: 'm', usage: { input_tokens: 0, output_tokens: 1 } } } as { type: string },
    { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } } as { type: string },
    { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: '好的' } } as { type: string },
    { type: 'content_block_stop', index: 0 } as { type: string },
    { type: 'message_delta', delta: { stop_reason: 'end_turn', stop_sequence: null }, usage: { input_tokens: 472, output_tokens: 89, cache_read_input_tokens: 128 } } as { type: string },
    { type: 'message_stop' },
  ),
  // Anthropic: a refusal is only a stop reason, with no text before it.
  anthropicRefusal: named(
    { type: 'message_start', message: { id: 'msg_2', type: 'message', role: 'assistant', content: [], model: 'm', usage: { input_tokens: 20, output_tokens: 1 } } } as { type: string },
    { type: 'message_delta', delta: { stop_reason: 'refusal', stop_sequence: null }, usage: { output_tokens: 3 } } as { type: string },
    { type: 'message_stop' },
  ),
};

const ask: StreamRequest = { messages: [{ role: 'user', content: 'hi' }], effort: 'fast' };

function client(kind: ProviderKind, modelId: string) {
  return createClient({ kind, endpoint: server.apiBase, apiKey: 'sk-test', modelId, timeoutMs: 5000 });
}

async function run(kind: ProviderKind, modelId: string, request: StreamRequest = ask) {
  const errors: ProviderError[] = [];
  const result = await client(kind, modelId)
    .stream(request, { onError: (e) => errors.push(e) })
    .catch((e: ProviderError) => ({ failed: e }));
  return { result, errors };
}

describe('recorded streams are read right', () => {
  it.each<[string, ProviderKind, string, object]>([
    ['a refusal is the answer', 'openai_compatible', RECORDED.refusal, { text: '抱歉，我无法协助完成这个请求。', finishReason: 'stop' }],
    [
      'reasoning under delta.reasoning is reasoning',
      'openai_compatible',
      RECORDED.routerReasoning,
      { text: '42', reasoningText: '先想一下用户要一个数字。', usage: { inputTokens: 14, outputTokens: 20, reasoningTokens: 12, cachedTokens: 0 } },
    ],
    ['usage inside the choice is counted', 'openai_compatible', RECORDED.moonshotUsage, { text: '你好！', usage: { inputTokens: 8, outputTokens: 11 } }],
    ['an Anthropic refusal is said, not an empty reply', 'anthropic_compatible', RECORDED.anthropicRefusal, { text: '（模型出于安全策略拒绝了这个请求）', finishReason: 'refusal' }],
    ['the final input count of message_delta wins', 'anthropic_compatible', RECORDED.anthropicLateInput, { text: '好的', usage: { inputTokens: 472, outputTokens: 89, cachedTokens: 128 } }],
  ])('%s', async (_n, kind, raw, expected) => {
    server.script({ raw });
    const { result, errors } = await run(kind, 'some-model');
    expect(errors).toEqual([]);
    expect(result).toMatchObject(expected);
  });

  it('a refusal reaches the user as the reply of a whole turn', async () => {
    const store = createStore();
    server.script({ raw: RECORDED.refusal });
    const turn = startTurn(engine, store, await settingsFor(server), '帮我做件坏事');
    await turn.done;
    expect(reply(store, turn.cid).text).toBe('抱歉，我无法协助完成这个请求。');
  });

  it('usage inside the choice reaches the turn\'s counters', async () => {
    const store = createStore();
    server.script({ raw: RECORDED.moonshotUsage });
    const turn = startTurn(engine, store, await settingsFor(server), '打个招呼');
    await turn.done;
    expect(store.getState().usage).toMatchObject({ inputTokens: 8, outputTokens: 11 });
  });
});

describe('Anthropic thinking rules', () => {
  it.each<[string, string, StreamRequest, object]>([
    ['a small output limit still exceeds the budget', 'claude-sonnet-4-5', { ...ask, maxOutputTokens: 16 }, { max_tokens: 1040, thinking: { type: 'enabled', budget_tokens: 1024 } }],
    ['the default limits of every effort exceed the budget', 'claude-sonnet-4-5', { ...ask, effort: 'max' }, { max_tokens: 32768, thinking: { type: 'enabled', budget_tokens: 24576 } }],
    ['a 32,000-token model at "max" is held to its limit', 'claude-opus-4-1', { ...ask, effort: 'max' }, { max_tokens: 32000, thinking: { type: 'enabled', budget_tokens: 24576 } }],
    ['the newest models get adaptive thinking', 'claude-opus-4-7', { ...ask, effort: 'deep' }, { max_tokens: 16384, thinking: { type: 'adaptive' } }],
  ])('%s', async (_n, modelId, request, body) => {
    server.script({ text: '好' });
    const { result, errors } = await run('anthropic_compatible', modelId, request);
    expect(errors).toEqual([]);
    expect(result).toMatchObject({ text: '好' });
    expect(server.requests).toHaveLength(1);
    expect(server.requests[0].body).toMatchObject(body);
  });

  it.each<[string, string, StreamRequest, object]>([
    ['a form refused is corrected to adaptive', 'claude-next', ask, { thinking: { type: 'adaptive' } }],
    ['a limit refused is taken from the refusal, the budget under it', 'claude-custom', { ...ask, effort: 'max' }, { max_tokens: 20000, thinking: { type: 'enabled', budget_tokens: 10000 } }],
  ])('%s and retried once', async (_n, modelId, request, body) => {
    server.script({ text: '好' });
    const { result, errors } = await run('anthropic_compatible', modelId, request);
    expect(errors).toEqual([]);
    expect(result).toMatchObject({ text: '好' });
    expect(server.requests.map((r) => r.body.model)).toEqual([modelId, modelId]);
    expect(server.requests[1].body).toMatchObject(body);
  });

  it('an OpenAI-compatible limit refusal is corrected the same way', async () => {
    const refusal = { status: 400, body: { error: { message: 'Invalid max_tokens value, the valid range of max_tokens is [1, 8192]', type: 'invalid_request_error', param: null, code: 'invalid_request_error' } } };
    server.script(refusal, { text: '好' });
    const { result, errors } = await run('openai_compatible', 'deepseek-v3-custom', { ...ask, effort: 'deep' });
    expect(errors).toEqual([]);
    expect(result).toMatchObject({ text: '好' });
    expect(server.requests.map((r) => r.body.max_tokens)).toEqual([16384, 8192]);
  });

  it('a refusal that names nothing to change is not retried, and is said once', async () => {
    server.script({ status: 400, body: { type: 'error', error: { type: 'invalid_request_error', message: 'messages: at least one message is required' } } });
    const { result, errors } = await run('anthropic_compatible', 'claude-sonnet-4-5');
    expect(server.requests).toHaveLength(1);
    expect(errors).toHaveLength(1);
    expect(result).toEqual({ failed: errors[0] });
    expect(errors[0].message).toBe('请求被拒绝(400)：messages: at least one message is required');
  });

  it('the settings probe passes for a thinking model on a server that enforces the rule', async () => {
    server.script({ reasoning: '用户让我回复好。', text: '好' });
    const result = await probeModel({ kind: 'anthropic_compatible', endpoint: server.apiBase, apiKey: 'sk-ant', modelId: 'claude-sonnet-4-5' });
    expect(result).toEqual({ ok: true, reply: '好' });
  });
});

describe('refusal bodies each say what happened', () => {
  const openaiError = (message: string, type: string, code: string | null) => ({ error: { message, type, param: null, code } });
  it.each<[string, ScriptedReply, Partial<ProviderError>]>([
    [
      'a 429 for a used-up quota',
      { status: 429, body: openaiError('You exceeded your current quota, please check your plan and billing details.', 'insufficient_quota', 'insufficient_quota') },
      { kind: 'quota', retryable: false, message: '账户余额或额度已用完(429)：请到服务商处充值或检查套餐后再试' },
    ],
    [
      'a DashScope 429 for an account in arrears',
      { status: 429, body: { code: 'Arrearage', message: 'Access denied, please make sure your account is in good standing.', request_id: 'r' } },
      { kind: 'quota', retryable: false },
    ],
    ['a 401 with a body', { status: 401, body: openaiError('Incorrect API key provided: sk-abc***', 'invalid_request_error', 'invalid_api_key') }, { kind: 'auth', message: '认证失败(401)：请检查 API Key' }],
    [
      'a 403 without permission',
      { status: 403, body: { type: 'error', error: { type: 'permission_error', message: 'Your API key does not have permission to use the specified resource.' } } },
      { kind: 'auth', message: '无权访问(403)：这个 Key 没有使用该模型或服务的权限，请检查 Key 的权限与账户状态' },
    ],
    [
      'a 400 for a conversation over the context length',
      { status: 400, body: openaiError("This model's maximum context length is 131072 tokens. However, you requested 140000 tokens.", 'invalid_request_error', 'context_length_exceeded') },
      { kind: 'bad_request', code: 'context_length', message: '对话超出了模型的上下文长度(400)：请缩短内容或开启新对话后再试' },
    ],
    [
      'a 404 for a model that does not exist',
      { status: 404, body: openaiError('The model `gpt-9` does not exist or you do not have access to it.', 'invalid_request_error', 'model_not_found') },
      { kind: 'bad_request', code: 'model_not_found', message: '模型不存在(404)：请检查模型 ID，可从服务商的模型列表中选择' },
    ],
    [
      'a 400 in JSON shows the service\'s words, not the JSON',
      { status: 400, body: openaiError('Unrecognized request argument supplied: foo', 'invalid_request_error', null) },
      { kind: 'bad_request', message: '请求被拒绝(400)：Unrecognized request argument supplied: foo' },
    ],
  ])('%s', async (_n, refusal, expected) => {
    server.script(refusal);
    const { errors } = await run('openai_compatible', 'gpt-4o');
    expect(errors).toHaveLength(1);
    expect(errors[0]).toMatchObject(expected);
    expect(errors[0].message).not.toMatch(/[{}]/);
  });

  it('a used-up quota ends the turn at once with its own sentence', async () => {
    const store = createStore();
    server.script({ status: 429, body: openaiError('You exceeded your current quota.', 'insufficient_quota', 'insufficient_quota') }, { text: '不该到这里' });
    const started = Date.now();
    const turn = startTurn(engine, store, await settingsFor(server), '你好');
    await turn.done;
    expect(server.requests).toHaveLength(1);
    expect(Date.now() - started).toBeLessThan(3000);
    expect(reply(store, turn.cid).text).toContain('账户余额或额度已用完');
    expect(reply(store, turn.cid).text).not.toContain('限流');
  });
});

describe('reasoning families and the probe', () => {
  it.each<[string, boolean]>([
    ['deepseek-reasoner', false],
    ['gpt-4o', false],
    ['glm-4-air', false],
    ['qwen-turbo', false],
    ['gpt-5', true],
    ['gpt-5.1-mini', true],
    ['openai/o4-mini', true],
    ['o1', true],
  ])('%s is a reasoning family: %s', async (modelId, reasoning) => {
    server.script({ text: 'x' });
    await run('openai_compatible', modelId);
    const body = server.requests[0].body;
    expect('max_completion_tokens' in body).toBe(reasoning);
    expect('max_tokens' in body).toBe(!reasoning);
    expect('reasoning_effort' in body).toBe(reasoning);
  });

  it('a reasoning model that spends the probe\'s allowance thinking still reads as online', async () => {
    server.script({ reasoning: '想了很久', finish: 'length' });
    const result = await probeModel({ kind: 'openai_compatible', endpoint: server.apiBase, apiKey: 'k', modelId: 'gpt-5-mini' });
    expect(result.ok).toBe(true);
    expect(server.requests[0].body.max_completion_tokens).toBeGreaterThanOrEqual(1024);
  });
});
