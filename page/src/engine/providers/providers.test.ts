import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { startModelServer, type ModelServer, type ScriptedReply } from '../../../../e2e/fixtures/modelServer.mjs';
import { credentials } from '../../host/hostBridge';
import { defaultSettings } from '../state/settings';
import type { ProviderKind, Settings } from '../state/types';
import { buildProvider, createClient, providerCredentialKey } from './build';
import { runWithClock } from '../testing/clock';
import type { ProviderError, StreamMeta, StreamRequest } from './types';
import { networkReasonZh } from './errors';

let server: ModelServer;
beforeAll(async () => {
  server = await startModelServer();
});
afterAll(() => server.close());
afterEach(() => {
  server.reset();
  vi.useRealTimers();
});

function client(kind: ProviderKind = 'openai_compatible', modelId = 'test-model', timeoutMs = 5000) {
  const endpoint = kind === 'quvera' ? server.url : `${server.apiBase}/`;
  return createClient({ kind, endpoint, apiKey: 'sk-test', modelId, timeoutMs });
}

const ask: StreamRequest = { messages: [{ role: 'user', content: 'hi' }], effort: 'fast', idempotencyKey: 'r_1:abcd' };

async function streamOnce(reply: ScriptedReply, kind: ProviderKind = 'openai_compatible') {
  server.script(reply);
  const deltas: string[] = [];
  const errors: ProviderError[] = [];
  const metas: StreamMeta[] = [];
  try {
    const result = await client(kind).stream(ask, {
      onDelta: (t) => deltas.push(t),
      onError: (e) => errors.push(e),
      onMeta: (m) => metas.push(m),
    });
    return { result, deltas, errors, metas, error: undefined as ProviderError | undefined };
  } catch (e) {
    return { result: undefined, deltas, errors, metas, error: e as ProviderError };
  }
}

describe('stream decoding over HTTP', () => {
  it.each([
    ['one event per chunk', {}],
    ['events split across 3-byte chunks', { chunkBytes: 3 }],
    ['CR LF line ends split across chunks', { crlf: true, chunkBytes: 4 }],
  ])('%s gives the same text, reasoning and usage', async (_n, framing) => {
    const { result, deltas, errors } = await streamOnce({
      text: ['你好，', 'world'],
      reasoning: ['想一想'],
      usage: { input: 12, output: 5, reasoning: 2, cached: 3 },
      ...framing,
    });
    expect(errors).toEqual([]);
    expect(deltas.join('')).toBe('你好，world');
    expect(result).toMatchObject({
      text: '你好，world',
      reasoningText: '想一想',
      finishReason: 'stop',
      aborted: false,
      usage: { inputTokens: 12, outputTokens: 5, reasoningTokens: 2, cachedTokens: 3 },
    });
  });

  it('skips "[DONE]", garbage payloads and data-less events', async () => {
    const { result, errors } = await streamOnce({
      raw: [
        'data: not json\n\n',
        ': keep-alive\n\n',
        'data: {"choices":[{"delta":{"content":"ok"}}]}\n\n',
        'data: [1,2]\n\ndata: {"choices":[]}\n\n',
        'data: {"choices":[{"delta":{},"finish_reason":"stop"}]}\n\ndata: [DONE]\n\n',
      ],
    });
    expect(errors).toEqual([]);
    expect(result?.text).toBe('ok');
  });

  it('reads Anthropic events: thinking, text, stop reason and combined usage', async () => {
    const { result } = await streamOnce(
      { text: ['A', 'B'], reasoning: 'hmm', usage: { input: 9, output: 4, cached: 1 } },
      'anthropic_compatible',
    );
    expect(result).toMatchObject({
      text: 'AB',
      reasoningText: 'hmm',
      finishReason: 'end_turn',
      usage: { inputTokens: 9, outputTokens: 4, cachedTokens: 1, reasoningTokens: 0 },
    });
  });

  it('passes vendor meta on with its labels', async () => {
    const { metas } = await streamOnce(
      {
        text: 'x',
        meta: [
          { quve_usage: { balance: 88, fee: 1.5, tokens: 30, model: 'norvel-2.1-pro' }, quve_cache: { rate: 0.4 } },
          { choices: [{ delta: { thinking_round: 2 } }] },
          { quve_tool: { code: 'search', state: 'running', kw: '猫' } },
          { quve_tool: { code: 'img', state: 'running', placeholder: true, index: 2 } },
          { quve_notice: '维护通知' },
        ],
      },
      'quvera',
    );
    expect(metas).toEqual([
      { balance: 88, fee: 1.5, tokens: 30, model: 'norvel-2.1-pro', cacheRate: 0.4 },
      { thinkingRound: 2 },
      { tool: { code: 'search', state: 'running', label: '素材检索「猫」' } },
      { tool: { code: 'img', state: 'running', label: '图片任务 #3' } },
      { notice: '维护通知' },
    ]);
  });
});

describe('stream failures', () => {
  it.each<[string, ScriptedReply, Partial<ProviderError>]>([
    ['text without finish reason', { text: 'half', finish: null }, { kind: 'network', code: 'stream_truncated', message: '输出在传输中被截断', retryable: true }],
    ['a body cut mid-stream', { text: ['a', 'b', 'c'], cutAfter: 2 }, { code: 'stream_truncated', retryable: true }],
    ['finish "length" with no text', { reasoning: 'long', finish: 'length' }, { kind: 'provider', code: 'length_no_content', message: '推理占满了单轮输出上限，正文为空', retryable: true }],
    ['402 with message and code', { status: 402, body: { message: '余额不足了', code: 'insufficient_balance' } }, { kind: 'quota', message: '余额不足了', code: 'insufficient_balance', retryable: false, status: 402 }],
    ['402 without JSON', { status: 402, body: 'nope', contentType: 'text/plain' }, { kind: 'quota', message: '额度不足，请充值后继续', retryable: false }],
    ['401', { status: 401, body: {} }, { kind: 'auth', message: '认证失败(401)：请检查 API Key', retryable: false }],
    ['403', { status: 403, body: {} }, { kind: 'auth', message: '认证失败(403)：请检查 API Key' }],
    ['429', { status: 429, body: {} }, { kind: 'rate_limit', message: '触发限流(429)，请稍后重试', retryable: true }],
    ['503', { status: 503, body: {} }, { kind: 'provider', message: '服务端错误(503)', retryable: true }],
    ['400 with a long body', { status: 400, body: 'x'.repeat(300), contentType: 'text/plain' }, { kind: 'bad_request', message: `请求被拒绝(400)：${'x'.repeat(200)}`, retryable: false }],
  ])('%s', async (_n, reply, expected) => {
    const { error, errors } = await streamOnce(reply);
    expect(error).toMatchObject(expected);
    expect(errors).toEqual([error]);
  });

  const messageStart = 'event: message_start\ndata: {"type":"message_start","message":{"id":"msg","usage":{"input_tokens":3}}}\n\n';
  it.each<[string, ProviderKind, ScriptedReply, Partial<ProviderError>]>([
    [
      'an Anthropic "overloaded" error event',
      'anthropic_compatible',
      { raw: [messageStart, 'event: error\ndata: {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}}\n\n'] },
      { kind: 'provider', code: 'overloaded_error', message: '模型服务报错（overloaded_error）：Overloaded', retryable: true },
    ],
    [
      'an OpenAI-style rate-limit error in a data line',
      'openai_compatible',
      { raw: 'data: {"error":{"message":"Rate limit reached","type":"requests","code":"rate_limit_exceeded"}}\n\n' },
      { kind: 'rate_limit', code: 'rate_limit_exceeded', message: '模型服务报错（rate_limit_exceeded）：Rate limit reached', retryable: true },
    ],
    [
      'an OpenAI-style invalid-request error after some text',
      'openai_compatible',
      { raw: ['data: {"choices":[{"delta":{"content":"hi"}}]}\n\n', 'data: {"error":{"message":"bad input","type":"invalid_request_error"}}\n\n'] },
      { kind: 'bad_request', code: 'invalid_request_error', retryable: false },
    ],
    ['an Anthropic stream with neither text nor stop reason', 'anthropic_compatible', { finish: null }, { kind: 'provider', code: 'empty_stream', message: '模型未返回任何内容', retryable: true }],
    ['a chat stream with only reasoning and no finish reason', 'openai_compatible', { reasoning: '想', finish: null }, { kind: 'provider', code: 'empty_stream', retryable: true }],
    ['a vendor stream with nothing in it', 'quvera', { raw: 'data: [DONE]\n\n' }, { kind: 'provider', code: 'empty_stream', retryable: true }],
  ])('%s is a provider error, not an empty answer', async (_n, kind, reply, expected) => {
    const { error, errors } = await streamOnce(reply, kind);
    expect(error).toMatchObject(expected);
    expect(errors).toEqual([error]);
  });

  it('an unreachable endpoint is a retryable network error, said in Chinese', async () => {
    const c = createClient({ kind: 'openai_compatible', endpoint: 'http://127.0.0.1:1', apiKey: 'k', modelId: 'm', timeoutMs: 0 });
    const error = (await c.stream(ask, {}).catch((e: unknown) => e)) as ProviderError;
    expect(error).toMatchObject({ kind: 'network', retryable: true });
    expect(error.message).toMatch(/^网络错误：[^a-zA-Z]+$/);
  });

  it.each([
    ['Failed to fetch', '无法连接到服务器'],
    ["Couldn't connect to server", '无法连接到服务器（连接被拒绝）'],
    ["Couldn't resolve host name", '无法解析服务器地址'],
    ['Timeout was reached', '连接超时'],
    ['SSL peer certificate or SSH remote key was not OK', '安全连接（TLS/证书）失败'],
    ['Failure when receiving data from the peer', '连接被服务器中断'],
    ['某个中文原因', '某个中文原因'],
  ])('the connection failure "%s" reads "%s"', (said, shown) => {
    expect(networkReasonZh(said)).toBe(shown);
  });

  it('a caller stop resolves with the partial text and no error', async () => {
    server.script({ text: ['part one ', 'two'], stallAfter: 2 });
    const abort = new AbortController();
    const errors: ProviderError[] = [];
    const result = await client().stream(
      { ...ask, signal: abort.signal },
      { onDelta: (t) => t === 'part one ' && abort.abort(), onError: (e) => errors.push(e) },
    );
    expect(result).toMatchObject({ text: 'part one ', aborted: true });
    expect(errors).toEqual([]);
  });

  it.each([
    ['timeoutSecs 0: no first-response limit, but 90 s of silence after a chunk', 0, { text: ['a'], stallAfter: 1 }, '模型输出停顿过久，连接已中断', 90_000],
    ['first-response limit', 20_000, { stallBeforeHeaders: true }, '模型长时间无响应，连接已中断', 20_000],
    ['idle limit never exceeds 90 s', 300_000, { text: ['a'], stallAfter: 1 }, '模型输出停顿过久，连接已中断', 90_000],
  ])('watchdog: %s', async (_n, timeoutMs, reply, message, expectedMs) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    server.script(reply as ScriptedReply);
    const c = createClient({ kind: 'openai_compatible', endpoint: server.apiBase, apiKey: 'k', modelId: 'm', timeoutMs });
    const started = Date.now();
    const outcome = await runWithClock(c.stream(ask, {}).then(() => null, (e: ProviderError) => e), 1000);
    expect(outcome).toMatchObject({ kind: 'timeout', code: 'watchdog', retryable: true, message });
    const elapsed = Date.now() - started;
    expect(elapsed).toBeGreaterThanOrEqual(expectedMs);
    expect(elapsed).toBeLessThan(expectedMs + 3000);
  });
});

describe('request shapes', () => {
  it.each([
    ['gpt-5-mini', { reasoning_effort: 'low', max_completion_tokens: 4096 }, ['thinking', 'max_tokens']],
    ['o3-mini', { reasoning_effort: 'low', max_completion_tokens: 4096 }, ['thinking', 'max_tokens']],
    ['o1', { reasoning_effort: 'low', max_completion_tokens: 4096 }, ['thinking', 'max_tokens']],
    ['glm-4.6', { thinking: { type: 'disabled' }, max_tokens: 4096 }, ['reasoning_effort', 'max_completion_tokens']],
    ['deepseek-chat', { max_tokens: 4096 }, ['reasoning_effort', 'thinking', 'max_completion_tokens']],
  ])('OpenAI-compatible model %s', async (modelId, present, absent) => {
    server.script({ text: 'x' });
    await client('openai_compatible', modelId).stream({ ...ask, systemPrompt: 'SYS' }, {});
    const req = server.requests[0];
    expect(req.path).toBe('/v1/chat/completions');
    expect(req.headers.authorization).toBe('Bearer sk-test');
    expect(req.headers['x-idempotency-key']).toBe('r_1:abcd');
    expect(req.body).toMatchObject({
      model: modelId,
      stream: true,
      stream_options: { include_usage: true },
      messages: [{ role: 'system', content: 'SYS' }, { role: 'user', content: 'hi' }],
      ...present,
    });
    for (const key of absent) expect(req.body).not.toHaveProperty(key);
  });

  it('Anthropic-compatible: system field, thinking budget, version header, no idempotency', async () => {
    server.script({ text: 'x' });
    await client('anthropic_compatible', 'claude-x').stream(
      { ...ask, effort: 'deep', systemPrompt: 'SYS', maxOutputTokens: 999, messages: [{ role: 'system', content: 'drop' }, ...ask.messages] },
      {},
    );
    const req = server.requests[0];
    expect(req.path).toBe('/v1/messages');
    expect(req.headers['x-api-key']).toBe('sk-test');
    expect(req.headers['anthropic-version']).toBe('2023-06-01');
    expect(req.headers['x-idempotency-key']).toBeUndefined();
    expect(req.body).toEqual({
      model: 'claude-x',
      system: 'SYS',
      messages: [{ role: 'user', content: 'hi' }],
      stream: true,
      // The service refuses a max_tokens at or under the thinking budget: the 999 asked for
      // the answer come on top of the budget.
      max_tokens: 999 + 12288,
      thinking: { type: 'enabled', budget_tokens: 12288 },
    });
  });

  it.each([
    ['norvel-2.1-pro', 'pro'],
    ['norvel-2.5-abyss', 'abyss'],
    ['norvel-2.1-turbo', 'turbo'],
    ['something-else', 'turbo'],
  ])('vendor model %s selects "%s"', async (modelId, sel) => {
    server.script({ text: 'x' });
    await createClient({ kind: 'quvera', endpoint: `${server.url}/`, apiKey: 'tok', modelId, timeoutMs: 0 }).stream(
      { ...ask, effort: 'standard', systemPrompt: 'SYS' },
      {},
    );
    const req = server.requests[0];
    expect(req.path).toBe('/api/ai/chat');
    expect(req.headers.authorization).toBe('Bearer tok');
    expect(req.body).toEqual({
      messages: [{ role: 'system', content: 'SYS' }, { role: 'user', content: 'hi' }],
      stream: true,
      thinking: 'enabled',
      client: 'desktop',
      model_sel: sel,
    });
  });
});

describe('buildProvider', () => {
  const withProvider = (kind: ProviderKind, endpoint: string): Settings => ({
    ...defaultSettings(),
    vendorBaseUrl: 'https://cloud.example.com/',
    provider: { kind, endpoint, modelId: 'm1', timeoutSecs: 7 },
  });

  it('needs the account token for the vendor kind and names the web host', async () => {
    await credentials.delete('platform.token');
    expect(await buildProvider(withProvider('quvera', 'ignored'))).toEqual({
      ok: false,
      error: '官方 Norvel 模型需要登录 Quvera 平台账号：请在 设置 → 账号 中登录（与cloud.example.com同一账号）。也可以切换自定义端点使用自备 Key。',
    });
    await credentials.set('platform.token', 'tok');
    const built = await buildProvider(withProvider('quvera', 'ignored'));
    expect(built.ok && built.client.config).toEqual({
      kind: 'quvera',
      endpoint: 'https://cloud.example.com',
      apiKey: 'tok',
      modelId: 'm1',
      timeoutMs: 7000,
    });
  });

  it('reads the API key under the provider key and refuses without one', async () => {
    const settings = withProvider('openai_compatible', 'https://api.x/v1');
    expect(await buildProvider(settings)).toEqual({
      ok: false,
      error: '未配置 API Key：请在 设置 → 模型 中填写（将存入 Secret Service，不落明文）',
    });
    await credentials.set(providerCredentialKey('openai_compatible', 'https://api.x/v1', 'm1'), 'sk-1');
    expect(providerCredentialKey('openai_compatible', 'https://api.x/v1', 'm1')).toBe('provider.openai_compatible.https://api.x/v1.m1');
    const built = await buildProvider(settings);
    expect(built.ok && built.client.config.apiKey).toBe('sk-1');
  });
});
