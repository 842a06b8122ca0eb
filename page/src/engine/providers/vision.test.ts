import { describe, expect, it } from 'vitest';
import { anthropicBody } from './anthropic';
import { openaiBody } from './openai';
import { modelSeesImages, pictureForModel, PICTURE_MAX_EDGE, pngSize } from './vision';
import type { ClientConfig, StreamRequest } from './types';

/** The first bytes of a PNG of the given size: signature and header chunk are all that is read. */
function pngHeader(width: number, height: number): Uint8Array {
  const bytes = new Uint8Array(33);
  bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
  const view = new DataView(bytes.buffer);
  view.setUint32(16, width);
  view.setUint32(20, height);
  return bytes;
}
const base64 = (bytes: Uint8Array) => Buffer.from(bytes).toString('base64');

describe('which models see', () => {
  it.each([
    ['a text model through a compatible API', { kind: 'openai_compatible', modelId: 'deepseek-chat' }, false],
    ['a vision family by its name', { kind: 'openai_compatible', modelId: 'gpt-4o-mini' }, true],
    ['Qwen with vision', { kind: 'openai_compatible', modelId: 'qwen2.5-vl-72b-instruct' }, true],
    ['Claude', { kind: 'anthropic_compatible', modelId: 'claude-sonnet-4-5' }, true],
    ['told so in its settings', { kind: 'openai_compatible', modelId: 'my-model', imageInput: true }, true],
    ['told not to, whatever its name', { kind: 'openai_compatible', modelId: 'gpt-4o', imageInput: false }, false],
    ['an official text model', { kind: 'quvera', modelId: 'norvel-2.1-pro' }, false],
  ] as const)('%s', (_n, provider, sees) => {
    expect(modelSeesImages({ provider: { endpoint: '', timeoutSecs: 60, ...provider }, modelId: provider.modelId })).toBe(sees);
  });
});

describe('a screenshot for the model', () => {
  it('goes as it is when it fits', async () => {
    const data = base64(pngHeader(1280, 720));
    expect(await pictureForModel(data, async () => null)).toEqual({ mediaType: 'image/png', data });
  });

  it('is scaled so its longest edge fits, keeping its proportions', async () => {
    const asked: number[][] = [];
    const picture = await pictureForModel(base64(pngHeader(3840, 1080)), async (_png, w, h) => {
      asked.push([w, h]);
      return new Uint8Array([0xff, 0xd8, 0xff]);
    });
    expect(asked).toEqual([[PICTURE_MAX_EDGE, 441]]);
    expect(picture).toEqual({ mediaType: 'image/jpeg', data: base64(new Uint8Array([0xff, 0xd8, 0xff])) });
  });

  it.each([
    ['no picture at all', base64(new TextEncoder().encode('plain text, no picture'))],
    ['too large, with nothing here to scale it', base64(pngHeader(1920, 1080))],
  ])('is left out: %s', async (_n, data) => {
    expect(await pictureForModel(data, async () => null)).toBeNull();
  });

  it('reads the size from the header', () => expect(pngSize(pngHeader(7, 9))).toEqual({ width: 7, height: 9 }));
});

describe('a request with a picture', () => {
  const config = { kind: 'openai_compatible', endpoint: 'http://x', apiKey: 'k', modelId: 'gpt-4o', timeoutMs: 0 } as ClientConfig;
  const request: StreamRequest = {
    effort: 'fast',
    messages: [
      { role: 'user', content: '早先的问题' },
      { role: 'user', content: '看看屏幕', images: [{ mediaType: 'image/png', data: 'AAAA' }] },
    ],
  };

  it('carries it as an image part beside the text, in each service\'s form', () => {
    expect((openaiBody(config, request).messages as unknown[]).slice(-2)).toEqual([
      { role: 'user', content: '早先的问题' },
      { role: 'user', content: [{ type: 'text', text: '看看屏幕' }, { type: 'image_url', image_url: { url: 'data:image/png;base64,AAAA' } }] },
    ]);
    expect((anthropicBody(config, request).messages as unknown[]).slice(-2)).toEqual([
      { role: 'user', content: '早先的问题' },
      { role: 'user', content: [{ type: 'image', source: { type: 'base64', media_type: 'image/png', data: 'AAAA' } }, { type: 'text', text: '看看屏幕' }] },
    ]);
  });
});
