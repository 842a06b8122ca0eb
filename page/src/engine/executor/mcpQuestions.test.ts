import { describe, expect, it } from 'vitest';
import { mcpAnswerOf, mcpQuestionsOf } from './mcpQuestions';

const schema = {
  type: 'object',
  properties: {
    env: { type: 'string', title: '环境', enum: ['dev', 'prod'], enumNames: ['开发', '生产'] },
    confirm: { type: 'boolean', description: '部署后通知' },
    replicas: { type: 'integer' },
    note: { type: 'string' },
    tools: { type: 'array', items: { type: 'string', enum: ['Guitar', 'Piano'] } },
  },
};

describe('a server question in the question dialog', () => {
  it('asks one question per form field, the message on the first', () => {
    expect(mcpQuestionsOf('deploy', '选择部署方式', schema)).toEqual([
      { question: '[deploy] 选择部署方式\n环境', options: ['开发', '生产'], allowCustom: true },
      { question: 'confirm（部署后通知）', options: ['是', '否'], allowCustom: false },
      { question: 'replicas', options: [], allowCustom: true },
      { question: 'note', options: [], allowCustom: true },
      { question: 'tools', options: ['Guitar', 'Piano'], allowCustom: true },
    ]);
  });

  it.each([
    [
      'options, a number typed in and a skipped field',
      ['生产', '否', '（自定义）3', '（用户跳过）', 'Piano'],
      { action: 'accept', content: { env: 'prod', confirm: false, replicas: 3, tools: ['Piano'] } },
    ],
    ['text that is not a number for a number field', ['（用户跳过）', '（用户跳过）', '（自定义）三', '（自定义）快点', '（自定义）Guitar，Piano'], { action: 'accept', content: { replicas: '三', note: '快点', tools: ['Guitar', 'Piano'] } }],
    ['every field skipped', ['（用户跳过）', '（用户跳过）', '（用户跳过）', '（用户跳过）'], { action: 'decline' }],
  ])('answers the server with %s', (_n, choices, result) => {
    const answers = choices.map((choice, i) => ({ question: String(i), choice }));
    expect(mcpAnswerOf(schema, answers)).toEqual(result);
  });

  it('a question without fields is a confirmation', () => {
    expect(mcpQuestionsOf('s', '继续吗', {})).toEqual([{ question: '[s] 继续吗', options: ['确定'], allowCustom: false }]);
    expect(mcpAnswerOf({}, [{ question: '', choice: '确定' }])).toEqual({ action: 'accept', content: {} });
    expect(mcpAnswerOf({}, [{ question: '', choice: '（用户跳过）' }])).toEqual({ action: 'decline' });
  });
});
