import { describe, expect, it } from 'vitest';
import { selectHistory } from './history';
import { parseToolCall, stripToolCalls } from './toolCall';
import { CostGuard } from './costGuard';
import { BraceMatcher } from './braces';
import type { Message } from '../state/types';

describe('tool-call parsing', () => {
  it.each([
    [
      'a "}" inside a string value',
      'x [TOOL:filesystem.write]{"path":"a.txt","content":"if (a) { b(); }"} y',
      'filesystem.write',
      { path: 'a.txt', content: 'if (a) { b(); }' },
    ],
    ['escaped quotes and backslashes', '[TOOL:shell.run]{"command":"echo \\"}\\" \\\\"}', 'shell.run', { command: 'echo "}" \\' }],
    ['invalid JSON first, valid call later', '[TOOL:a.b]{not json} then [TOOL:c_d]{"ok":1}', 'c_d', { ok: 1 }],
    ['brace found after text following the tag', '[TOOL:system.time] 参数如下：\n{}', 'system.time', {}],
    [
      'nested objects',
      '[TOOL:mcp.call]{"server":"s","args":{"a":{"b":[1,{"c":"}"}]}}}',
      'mcp.call',
      { server: 's', args: { a: { b: [1, { c: '}' }] } } },
    ],
    ['unclosed first candidate, complete second', '[TOOL:x]{ "a": [TOOL:y]{"z":2}', 'y', { z: 2 }],
  ])('%s', (_n, text, name, args) => {
    expect(parseToolCall(text)).toMatchObject({ name, args });
  });

  it.each([
    ['plain text', 'no tools here'],
    ['uppercase name', '[TOOL:Shell]{"a":1}'],
    ['no brace', '[TOOL:shell.run] nothing'],
    ['unclosed object', '[TOOL:shell.run]{"command":"ls"'],
    ['array instead of object', '[TOOL:shell.run]{]'],
  ])('none for %s', (_n, text) => {
    expect(parseToolCall(text)).toBeNull();
  });

  it('stripping removes each call with its object, or only the tag when incomplete', () => {
    expect(stripToolCalls('先说明。\n[TOOL:shell.run]{"command":"a}b"}\n\n\n\n然后 [TOOL:x.y] 残留')).toBe('先说明。\n\n然后  残留');
    expect(stripToolCalls('  only text  ')).toBe('only text');
  });

  it.each([
    ['short texts', 2000, 40],
    // Long enough for many walks to end and their lists to be taken up again by later candidates.
    ['long texts', 200, 600],
  ])('shared brace matching agrees with a plain scan from each brace (%s)', (_n, texts, maxLength) => {
    const plain = (text: string, open: number) => {
      let depth = 0;
      let inString = false;
      for (let i = open; i < text.length; i++) {
        const c = text[i];
        if (inString) {
          if (c === '\\') i++;
          else if (c === '"') inString = false;
        } else if (c === '"') inString = true;
        else if (c === '{') depth++;
        else if (c === '}' && --depth === 0) return i;
      }
      return -1;
    };
    const alphabet = '{}"\\a';
    let seed = 7;
    const rand = (n: number) => (seed = (seed * 1103515245 + 12345) % 2147483648) % n;
    for (let t = 0; t < texts; t++) {
      let text = '';
      for (let i = 1 + rand(maxLength); i > 0; i--) text += alphabet[rand(alphabet.length)];
      // Candidates in text order, some sharing a brace; asked for in any order.
      const opens: number[] = [];
      for (let i = 0; i < text.length; i++) {
        if (text[i] !== '{' || rand(3) === 0) continue;
        opens.push(i);
        if (rand(4) === 0) opens.push(i);
      }
      const braces = new BraceMatcher(text, (k) => (k < opens.length ? opens[k] : -1));
      const asked = opens.map((_, k) => k).sort(() => rand(3) - 1);
      for (const k of asked) expect([text, opens[k], braces.closeOf(k)]).toEqual([text, opens[k], plain(text, opens[k])]);
    }
  });
});

describe('cost guard', () => {
  it('stops at the fifth identical key in a row and after 120 calls', () => {
    const loop = new CostGuard();
    const answers = Array.from({ length: 5 }, () => loop.check('__model_call__'));
    expect(answers.slice(0, 4)).toEqual([null, null, null, null]);
    expect(answers[4]).toBe('cost_guard: 检测到环路（__model_call__ 相同参数连续 5 次），已中止');

    const budget = new CostGuard();
    const results = Array.from({ length: 121 }, (_, i) => budget.check('t', { i }));
    expect(results.slice(0, 120).every((r) => r === null)).toBe(true);
    expect(results[120]).toBe('cost_guard: 工具调用超过上限 120，已中止（防失控）');
  });
});

describe('history selection', () => {
  const msg = (i: number, text: string, extra: Partial<Message> = {}): Message => ({
    id: `m${i}`,
    role: i % 2 ? 'assistant' : 'user',
    text,
    createdAt: i,
    streaming: false,
    ...extra,
  });

  it('takes the newest non-blank, finished messages, far past what one small window holds', () => {
    // The old fixed cut kept 24 messages of 4,000 characters whatever the model; the request's
    // budget now decides, so a large window gets all of these.
    const many = Array.from({ length: 30 }, (_, i) => msg(i, `t${i}`));
    const picked = selectHistory(many);
    expect(picked).toHaveLength(30);
    expect(picked[0]).toEqual({ role: 'user', content: 't0' });

    const big = (i: number) => msg(i, String(i).repeat(4500));
    const sized = selectHistory([msg(0, 'oldest'), big(1), big(2), msg(3, '   '), big(4), big(5), msg(6, 'live', { streaming: true })]);
    expect(sized.map((m) => m.content)).toEqual(['oldest', ...['1', '2', '4', '5'].map((d) => d.repeat(4500))]);
    expect(sized.map((m) => m.role)).toEqual(['user', 'assistant', 'user', 'user', 'assistant']);

    // Still bounded: the newest 400 messages, none longer than 60,000 characters.
    const huge = selectHistory(Array.from({ length: 450 }, (_, i) => msg(i, i === 449 ? 'x'.repeat(70_000) : `m${i}`)));
    expect(huge).toHaveLength(400);
    expect(huge[0].content).toBe('m50');
    expect(huge[399].content).toHaveLength(60_000);
  });
});
