import { describe, expect, it } from 'vitest';
import { emptyMcpForm, mcpFormReady, mcpServerFromForm, parsePairs } from './mcpForms';

describe('MCP server form', () => {
  it('reads name=value and name: value lines, dropping lines without a name', () => {
    expect(parsePairs(' API_URL = https://x/y?a=b \n=orphan\n\nMODE=fast', '=')).toEqual({ API_URL: 'https://x/y?a=b', MODE: 'fast' });
    expect(parsePairs('X-Team: t1\nnot a header\nAccept: a, b', ':')).toEqual({ 'X-Team': 't1', Accept: 'a, b' });
  });

  it.each([
    ['stdio without a command', { name: 'a' }, false],
    ['stdio with one', { name: 'a', command: 'npx' }, true],
    ['http without a URL', { kind: 'http' as const, name: 'a', command: 'npx' }, false],
    ['http with a URL that is not one', { kind: 'http' as const, name: 'a', url: 'example.com/mcp' }, false],
    ['http with a URL', { kind: 'http' as const, name: 'a', url: ' https://example.com/mcp ' }, true],
  ])('is ready for %s: %s', (_n, patch, ready) => {
    expect(mcpFormReady({ ...emptyMcpForm, ...patch })).toBe(ready);
  });

  it('keeps secret values out of the server record', () => {
    const stdio = mcpServerFromForm({ ...emptyMcpForm, name: ' gh ', command: ' npx ', args: '-y, @x/server', env: 'MODE=1', secretEnv: 'GITHUB_TOKEN=ghp_secret' });
    expect(stdio.server).toEqual({ name: 'gh', command: 'npx', args: ['-y', '@x/server'], env: { MODE: '1' }, secretEnv: ['GITHUB_TOKEN'] });
    expect(stdio.secrets).toEqual([{ kind: 'env', name: 'GITHUB_TOKEN', value: 'ghp_secret' }]);
    expect(JSON.stringify(stdio.server)).not.toContain('ghp_secret');

    const web = mcpServerFromForm({ ...emptyMcpForm, kind: 'http', name: 'web', url: 'https://h/mcp', bearer: ' tok ', headers: 'X-Team: t1' });
    expect(web.server).toEqual({ name: 'web', command: '', args: [], url: 'https://h/mcp', headers: { 'X-Team': 't1' }, secretHeaders: ['Authorization'] });
    expect(web.secrets).toEqual([{ kind: 'header', name: 'Authorization', value: 'Bearer tok' }]);
    expect(mcpServerFromForm({ ...emptyMcpForm, kind: 'http', name: 'w', url: 'https://h', bearer: 'Bearer abc' }).secrets[0].value).toBe('Bearer abc');
  });
});
