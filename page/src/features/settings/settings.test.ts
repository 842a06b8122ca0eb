import { describe, expect, it } from 'vitest';
import type { ProviderSettings } from '../../engine/state/types';
import { createStore } from '../../engine';
import { modelSeesImages } from '../../engine/providers/vision';
import { splitGateKey } from '../../ui/rememberedDecisions';
import { digitsOnly, editorToModel, newEditorFields, promptEstimate, splitMcpArgs, switchKind, type KindMemory } from './modelForms';

const openai: ProviderSettings = { kind: 'openai_compatible', endpoint: 'http://127.0.0.1:9/v1', modelId: 'mine', timeoutSecs: 60 };

describe('protocol switching', () => {
  it('restores what was typed for a kind when switching back, defaults the first time', () => {
    let memory: KindMemory = {};
    const toAnthropic = switchKind(openai, 'anthropic_compatible', memory)!;
    expect(toAnthropic.provider).toEqual({
      kind: 'anthropic_compatible',
      endpoint: 'https://api.anthropic.com/v1',
      modelId: '',
      timeoutSecs: 60,
    });
    memory = toAnthropic.memory;
    const typed = { ...toAnthropic.provider, endpoint: 'http://a.example/v1', modelId: 'claude-x' };
    const back = switchKind(typed, 'openai_compatible', memory)!;
    expect(back.provider).toEqual(openai);
    const again = switchKind(back.provider, 'anthropic_compatible', back.memory)!;
    expect(again.provider).toEqual(typed);
    expect(switchKind(again.provider, 'quvera', again.memory)!.provider).toMatchObject({ kind: 'quvera', endpoint: '', modelId: '' });
  });

  it('choosing the current kind changes nothing', () => {
    expect(switchKind(openai, 'openai_compatible', {})).toBeNull();
  });
});

describe('model editor', () => {
  const base = newEditorFields({ kind: 'quvera', endpoint: 'http://vendor', modelId: 'norvel', timeoutSecs: 300 });

  it('starts a new model on the public OpenAI base when the active provider is official', () => {
    expect(base.endpoint).toBe('https://api.openai.com/v1');
    expect(newEditorFields(openai).endpoint).toBe(openai.endpoint);
  });

  it.each([
    ['empty max output is absent', { maxOut: '' }, (m: ReturnType<typeof editorToModel>) => expect('maxOut' in m).toBe(false)],
    ['emptied context window is 131072', { ctx: '' }, (m: ReturnType<typeof editorToModel>) => expect(m.ctx).toBe(131072)],
    ['zero context window is 131072', { ctx: '0' }, (m: ReturnType<typeof editorToModel>) => expect(m.ctx).toBe(131072)],
    ['blank reasoning is absent', { reasoning: '  ' }, (m: ReturnType<typeof editorToModel>) => expect('reasoning' in m).toBe(false)],
    [
      'fields are trimmed',
      { modelId: ' m1 ', endpoint: ' http://e/v1 ', reasoning: ' low ' },
      (m: ReturnType<typeof editorToModel>) => expect([m.modelId, m.endpoint, m.reasoning]).toEqual(['m1', 'http://e/v1', 'low']),
    ],
  ] as const)('%s', (_name, patch, check) => {
    check(editorToModel({ ...base, modelId: 'm', ...patch }));
  });

  it('maps rows: blank keys dropped, both sides trimmed, a repeated key keeps the later value', () => {
    const m = editorToModel({
      ...base,
      modelId: 'm',
      map: [
        { key: ' reasoning_effort ', value: ' reasoning ' },
        { key: '  ', value: 'lost' },
        { key: 'max_tokens', value: 'first' },
        { key: 'max_tokens', value: 'second' },
      ],
    });
    expect(m.reasoningMap).toEqual({ reasoning_effort: 'reasoning', max_tokens: 'second' });
    expect(m).toMatchObject({ kind: 'openai_compatible', maxOut: 8192, ctx: 131072, reasoning: 'high' });
    expect(m.caps).toEqual({ structured: false, webSearch: false, systemInChat: true });
  });

  it('keeps only digits in token counts as typed', () => {
    expect(digitsOnly('12k 8,0x')).toBe('1280');
  });

  it('reloads a saved model into the same fields', () => {
    const saved = editorToModel({ ...base, modelId: 'm', kind: 'anthropic_compatible', maxOut: '' });
    const again = newEditorFields(openai, saved);
    expect(editorToModel(again)).toEqual(saved);
    const seeing = editorToModel({ ...base, modelId: 'v', toolCalls: 'text', modalities: { ...base.modalities, image: true } });
    expect(editorToModel(newEditorFields(openai, seeing))).toEqual(seeing);
  });

  it('the tool-call mode and the picture switch reach the provider the turn uses, and leave with another model', () => {
    const seeing = editorToModel({ ...base, modelId: 'v', toolCalls: 'text', modalities: { ...base.modalities, image: true } });
    expect(seeing).toMatchObject({ toolCalls: 'text', imageInput: true });
    const store = createStore();
    store.dispatch({ type: 'save_model_activate', model: seeing });
    expect(store.getState().settings.provider).toMatchObject({ modelId: 'v', toolCalls: 'text', imageInput: true });
    expect(modelSeesImages(store.getState().settings)).toBe(true);
    store.dispatch({ type: 'save_model_activate', model: { kind: 'openai_compatible', endpoint: 'http://e/v1', modelId: 'plain' } });
    const plain = store.getState().settings.provider;
    expect('toolCalls' in plain || 'imageInput' in plain).toBe(false);
  });
});

describe('small parsers', () => {
  it('splits MCP arguments at commas, trimmed, empty pieces dropped', () => {
    expect(splitMcpArgs(' -y ,  @scope/server ,, \n/tmp/dir \n')).toEqual(['-y', '@scope/server', '/tmp/dir']);
    expect(splitMcpArgs('')).toEqual([]);
  });

  it('estimates a 22-character prompt as 10 tokens, empty as 0', () => {
    expect(promptEstimate('a'.repeat(22))).toBe(10);
    expect(promptEstimate('')).toBe(0);
  });

  it('splits a remembered decision key at its last colon', () => {
    expect(splitGateKey('C:\\work\\proj:shell.run')).toEqual({ workspace: 'C:\\work\\proj', tool: 'shell.run' });
    expect(splitGateKey('*:filesystem.write')).toEqual({ workspace: '*', tool: 'filesystem.write' });
  });
});
