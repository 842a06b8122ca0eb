import { describe, expect, it } from 'vitest';
import { defaultSettings } from '../engine/state/settings';
import { modelEntries } from './modelList';
import type { ControlModel } from './controlSnapshot';

describe('the model chip list', () => {
  const announced: ControlModel[] = [{ model_id: 'norvel-next', name: 'Norvel Next', status: 'active', context_window: 128000 }];
  const ownKey = { kind: 'openai_compatible' as const, endpoint: 'http://127.0.0.1:9/v1', modelId: 'own-model', timeoutSecs: 60 };

  it.each([
    [false, true],
    [true, false],
  ])('with 仅本地对话 %s, the vendor models are offered: %s', (localOnly, offered) => {
    const base = defaultSettings();
    const settings = { ...base, provider: ownKey, modelId: 'own-model', privacy: { ...base.privacy, localOnly } };
    const entries = modelEntries(settings, announced, 0);
    expect(entries.some((e) => e.official)).toBe(offered);
    expect(entries.filter((e) => !e.official).map((e) => e.id)).toEqual(['own-model']);
  });
});
