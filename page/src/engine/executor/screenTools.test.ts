import { beforeEach, describe, expect, it } from 'vitest';
import { installDiskHost } from './testing/diskHost';
import { toolContext } from './testing/context';
import { toolExecutor } from './index';
import { resetBridgeCachesForTests } from '../../host/hostBridge';
import { literalKeys, tableWithin } from './screenTools';
import { TRUNCATE_LIMIT } from './text';
import { lookupTool } from '../tools/catalog';

const host = installDiskHost();
const run = toolExecutor.execute;

beforeEach(() => {
  host.reset();
  resetBridgeCachesForTests();
});

const WINDOW = { title: '按钮测试窗口', pid: 42, x: 200, y: 150, w: 420, h: 200 };
const element = (id: string, role: string, name: string, x: number, states: string[] = []) => ({ id, role, name, states, x, y: 224, w: 174, h: 102 });

describe('screen.elements', () => {
  it('gives the model one row per element with its id and place, and names the tools that act on them', async () => {
    host.override('screen_elements', () => ({
      window: WINDOW,
      source: 'accessibility',
      truncated: false,
      elements: [element('e1', 'text_field', '备注', 224, ['editable']), element('e2', 'button', '确定', 224), element('e3', 'button', '取|消\n', 422)],
    }));
    const result = await run('screen.elements', { window: '按钮' }, toolContext());
    expect(host.calls.find((c) => c.cmd === 'screen_elements')?.args).toEqual({ window: '按钮' });
    expect(result.summary.split('\n').slice(0, 5)).toEqual([
      '窗口「按钮测试窗口」位置 200|150|420|200（来自窗口的无障碍信息）：',
      'id|角色|名称|状态|x|y|w|h（屏幕像素）',
      'e1|text_field|备注|editable|224|224|174|102',
      'e2|button|确定||224|224|174|102',
      // A name never breaks the table: separators and line breaks in it become spaces.
      'e3|button|取 消||422|224|174|102',
    ]);
    expect(result.summary).toContain('input.click_element');
  });

  it('says when the window offered no elements and its text lines stand in', async () => {
    host.override('screen_elements', () => ({ window: WINDOW, source: 'ocr', truncated: false, elements: [] }));
    expect((await run('screen.elements', {}, toolContext())).summary).toBe(
      '窗口「按钮测试窗口」位置 200|150|420|200（窗口未提供元素，以下为识别出的文字行）：\n（窗口中没有可操作的元素）',
    );
  });

  it('keeps a long listing whole from its head, within what the executor keeps', async () => {
    const elements = Array.from({ length: 200 }, (_, i) => element(`e${i + 1}`, 'list_item', `第 ${i + 1} 项，一个相当长的列表项名称`, 10));
    host.override('screen_elements', () => ({ window: WINDOW, source: 'accessibility', truncated: true, elements }));
    const { summary } = await run('screen.elements', {}, toolContext());
    expect(summary.length).toBeLessThanOrEqual(TRUNCATE_LIMIT);
    expect(summary).toContain('\ne1|list_item|');
    expect(summary).toMatch(/（另有 \d+ 行未列出，可传 window 指定窗口）/);
  });
});

describe('screen.ocr with places', () => {
  it('lists lines with their boxes, and the words of a line that holds several', async () => {
    host.override('screen_ocr_boxes', () => ({
      path: '/tmp/quvera-shots/shot-1.png',
      screen: true,
      text: '确定 取消',
      lines: [{ text: '确定 取消', x: 250, y: 250, w: 300, h: 40, words: [{ text: '确定', x: 250, y: 250, w: 90, h: 40 }, { text: '取消', x: 460, y: 250, w: 90, h: 40 }] }],
    }));
    const { summary } = await run('screen.ocr', { x: 200, y: '150', w: 420, h: 200 }, toolContext());
    expect(host.calls.find((c) => c.cmd === 'screen_ocr_boxes')?.args).toEqual({ x: 200, y: 150, w: 420, h: 200 });
    expect(summary).toBe(
      '屏幕文字识别结果：\n文字|x|y|w|h（屏幕像素，点击用中心 x+w/2, y+h/2；· 为行内单词）\n确定 取消|250|250|300|40\n·确定|250|250|90|40\n·取消|460|250|90|40',
    );
  });

  it.each([
    ['a picture of the user\'s', { path: '/home/u/a.png' }, { path: '/home/u/a.png' }, false, '图片像素'],
    ['no path: a fresh capture', {}, {}, true, '屏幕像素'],
  ])('%s', async (_n, args, sent, screen, unit) => {
    host.override('screen_ocr_boxes', () => ({ path: '/x.png', screen, text: 'a', lines: [{ text: 'a', x: 1, y: 2, w: 3, h: 4, words: [{ text: 'a', x: 1, y: 2, w: 3, h: 4 }] }] }));
    const { summary } = await run('screen.ocr', args, toolContext());
    expect(host.calls.find((c) => c.cmd === 'screen_ocr_boxes')?.args).toEqual(sent);
    expect(summary).toContain(`（${unit}`);
    expect(summary.endsWith('\na|1|2|3|4')).toBe(true);
  });
});

describe('acting on an element', () => {
  it('clicks by id and says what was clicked; typing clicks first, then sends the text literally', async () => {
    host.override('input_click_element', ({ id }: { id: string }) => ({ id, role: 'text_field', name: '备注', x: 311, y: 191 }));
    host.override('input_keys', () => null);
    expect((await run('input.click_element', { id: 'e1', double: true }, toolContext())).summary).toBe('已双击元素 e1（text_field「备注」），屏幕位置 (311, 191)');
    expect((await run('input.type_element', { id: 'e1', text: '50% off (a+b)\n' }, toolContext())).summary).toBe('已在元素 e1（text_field「备注」）中输入 14 个字符');
    const order = host.calls.map((c) => c.cmd).filter((c) => c.startsWith('input_'));
    expect(order).toEqual(['input_click_element', 'input_click_element', 'input_keys']);
    expect(host.calls.find((c) => c.cmd === 'input_keys')?.args).toEqual({ keys: '50{%} off {(}a{+}b{)}{ENTER}' });
    expect((await run('input.click_element', {}, toolContext())).ok).toBe(false);
  });

  it.each([
    ['plain text', '确定', '确定'],
    ['every special character', '+^%~(){}[]', '{+}{^}{%}{~}{(}{)}{{}{}}{[}{]}'],
  ])('literal keys: %s', (_n, text, keys) => expect(literalKeys(text)).toBe(keys));

  it.each([
    ['screen.elements', 'computer.view', 'medium', true],
    ['input.click_element', 'computer.input', 'high', false],
    ['input.type_element', 'computer.input', 'high', false],
  ])('%s is catalogued like its peers', (name, scope, risk, sideEffectFree) => {
    expect(lookupTool(name)).toMatchObject({ scopes: [scope], risk, sideEffectFree });
  });
});

describe('tableWithin', () => {
  it('keeps whole rows up to the budget and counts the rest', () => {
    expect(tableWithin('h', ['aaaa', 'bbbb', 'cccc'], 11)).toBe('h\naaaa\nbbbb\n（另有 1 行未列出）');
    expect(tableWithin('h', ['a'], 100)).toBe('h\na');
  });
});
