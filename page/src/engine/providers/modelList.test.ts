// Model lists fetched from a loopback stand-in of each kind of endpoint, and local servers that
// take no key.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { startModelServer, type ModelServer } from '../../../../e2e/fixtures/modelServer.mjs';
import { credentials } from '../../host/hostBridge';
import { defaultSettings } from '../state/settings';
import { buildProvider } from './build';
import { listModels, readModelIds } from './modelList';
import { isLocalEndpoint, presetFor, PROVIDER_PRESETS } from './presets';
import { probeModel } from './probe';

let server: ModelServer;
beforeAll(async () => {
  server = await startModelServer();
});
afterAll(() => server.close());
afterEach(() => server.reset());

describe('model lists', () => {
  it.each([
    ['openai_compatible', 'sk-ds', { authorization: 'Bearer sk-ds' }],
    ['anthropic_compatible', 'sk-ant', { 'x-api-key': 'sk-ant', 'anthropic-version': '2023-06-01' }],
  ])('%s: listed with the kind\'s own headers, sorted', async (kind, apiKey, headers) => {
    server.models(['deepseek-reasoner', 'deepseek-chat']);
    const result = await listModels({ kind, endpoint: `${server.apiBase}/`, apiKey });
    expect(result).toEqual({ ok: true, models: ['deepseek-chat', 'deepseek-reasoner'] });
    expect(server.listRequests[0]).toMatchObject({ method: 'GET', path: '/v1/models', headers });
  });

  it('a wrong key is said in words, not as the body', async () => {
    server.models({ status: 401, body: { error: { message: 'Authentication Fails (no such user)', type: 'authentication_error', code: 'invalid_request_error' } } });
    const result = await listModels({ kind: 'openai_compatible', endpoint: server.apiBase, apiKey: 'bad' });
    expect(result).toMatchObject({ ok: false, error: { kind: 'auth', message: '认证失败(401)：请检查 API Key' } });
  });

  it('an endpoint without a list fails quietly, and an unreachable one is a network error', async () => {
    expect(await listModels({ kind: 'openai_compatible', endpoint: server.apiBase, apiKey: 'k' })).toMatchObject({ ok: false, error: { status: 404 } });
    expect(await listModels({ kind: 'openai_compatible', endpoint: 'http://127.0.0.1:1/v1', apiKey: 'k' })).toMatchObject({ ok: false, error: { kind: 'network' } });
  });

  it.each([
    ['OpenAI and most others', { object: 'list', data: [{ id: 'b' }, { id: 'a' }, { id: 'a' }] }, ['b', 'a']],
    ['Ollama\'s own list', { models: [{ name: 'qwen3:8b', model: 'qwen3:8b' }] }, ['qwen3:8b']],
    ['garbage', { data: [null, 3, { id: 5 }] }, []],
  ])('reads ids from %s', (_n, body, ids) => {
    expect(readModelIds(body)).toEqual(ids);
  });
});

describe('local servers', () => {
  it.each([
    ['http://127.0.0.1:11434/v1', true],
    ['http://localhost:1234/v1', true],
    ['http://[::1]:8080/v1', true],
    ['http://127.0.0.1.example.com/v1', false],
    ['https://api.deepseek.com/v1', false],
    ['not a url', false],
  ])('%s is local: %s', (endpoint, local) => {
    expect(isLocalEndpoint(endpoint)).toBe(local);
  });

  it('every local preset is on this computer and every other one is not', () => {
    for (const p of PROVIDER_PRESETS) expect(isLocalEndpoint(p.endpoint)).toBe(!!p.local);
    expect(presetFor('openai_compatible', 'https://api.deepseek.com/v1/')?.name).toBe('DeepSeek');
  });

  it('a client is built without a key for a local server, and its requests carry none', async () => {
    const provider = { kind: 'openai_compatible' as const, endpoint: server.apiBase, modelId: 'qwen3', timeoutSecs: 30 };
    await credentials.delete(`provider.openai_compatible.${server.apiBase}.qwen3`);
    const built = await buildProvider({ ...defaultSettings(), provider });
    expect(built.ok).toBe(true);
    server.script({ text: '好' });
    if (built.ok) await built.client.stream({ messages: [{ role: 'user', content: 'hi' }], effort: 'fast' }, {});
    expect(server.requests[0].headers.authorization).toBeUndefined();
  });

  it('the probe passes with an empty key against a local server', async () => {
    server.script({ text: '好' });
    expect(await probeModel({ kind: 'openai_compatible', endpoint: server.apiBase, apiKey: '', modelId: 'qwen3' })).toEqual({ ok: true, reply: '好' });
  });
});
