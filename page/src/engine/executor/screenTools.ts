// Seeing the screen as text with places, and acting on what was seen: recognised text with its
// boxes, a window's elements, and clicks and typing aimed at a listed element. Most models reached
// from here read text only; a compact table of places is what lets them aim.
import { computer, type ScreenBox } from '../../host/hostBridge';
import { argFlag, argNumber, argString, type ToolArgs } from '../tools/catalog';
import type { ToolResult } from '../tools/executor';
import type { Exec } from './context';
import { TRUNCATE_LIMIT } from './text';

// The executor keeps the end of a long summary; a table must fit whole, its head first.
const TABLE_BUDGET = TRUNCATE_LIMIT - 400;

const cell = (text: string) => text.replace(/[|\r\n\t]+/g, ' ').trim();
const place = (b: ScreenBox) => `${b.x}|${b.y}|${b.w}|${b.h}`;

/** Rows up to the budget, then one line that says how many were left out and how to see them. */
export function tableWithin(header: string, rows: string[], budget = TABLE_BUDGET, more = ''): string {
  const kept: string[] = [header];
  let used = header.length;
  for (const row of rows) {
    if (used + row.length + 1 > budget) break;
    kept.push(row);
    used += row.length + 1;
  }
  const left = rows.length - (kept.length - 1);
  if (left > 0) kept.push(`（另有 ${left} 行未列出${more}）`);
  return kept.join('\n');
}

function regionArgs(args: ToolArgs): Partial<ScreenBox> | undefined {
  const keys = ['x', 'y', 'w', 'h'] as const;
  if (!keys.some((k) => args[k] !== undefined && args[k] !== null && args[k] !== '')) return undefined;
  const region: Partial<ScreenBox> = {};
  for (const k of keys) region[k] = Math.trunc(argNumber(args, k, 0));
  return region;
}

export async function screenOcr(_exec: Exec, args: ToolArgs): Promise<ToolResult> {
  const read = await computer.ocrBoxes(argString(args, 'path') || undefined, regionArgs(args));
  if (!read.lines.length) return { ok: true, summary: '屏幕文字识别结果：\n（没有识别到文字）' };
  const rows: string[] = [];
  for (const line of read.lines) {
    rows.push(`${cell(line.text)}|${place(line)}`);
    // Side-by-side labels ("确定 取消") come back as one line; each needs its own place.
    if (line.words.length > 1) for (const word of line.words) rows.push(`·${cell(word.text)}|${place(word)}`);
  }
  const unit = read.screen ? '屏幕像素，点击用中心 x+w/2, y+h/2' : '图片像素';
  return { ok: true, summary: `屏幕文字识别结果：\n${tableWithin(`文字|x|y|w|h（${unit}；· 为行内单词）`, rows, TABLE_BUDGET, '，可传 x/y/w/h 只识别一块区域')}` };
}

export async function screenElements(_exec: Exec, args: ToolArgs): Promise<ToolResult> {
  const listing = await computer.elements(argString(args, 'window', 'title') || undefined);
  const w = listing.window;
  const source = listing.source === 'ocr' ? '窗口未提供元素，以下为识别出的文字行' : '来自窗口的无障碍信息';
  const head = `窗口「${cell(w.title)}」位置 ${place(w)}（${source}）：`;
  if (!listing.elements.length) return { ok: true, summary: `${head}\n（窗口中没有可操作的元素）` };
  const rows = listing.elements.map((e) => `${e.id}|${e.role}|${cell(e.name)}|${e.states.join(',')}|${place(e)}`);
  const table = tableWithin('id|角色|名称|状态|x|y|w|h（屏幕像素）', rows, TABLE_BUDGET - head.length - 80, '，可传 window 指定窗口');
  const tail = listing.truncated ? '\n（元素过多，只列出了前一部分）' : '';
  return {
    ok: true,
    summary: `${head}\n${table}${tail}\n点击用 input.click_element 传 id；在输入框中输入用 input.type_element 传 id 与 text。id 只对最近一次列出有效。`,
    data: { elements: listing.elements.length },
  };
}

const describe = (e: { id: string; role: string; name: string }) => `${e.id}（${e.role}${e.name ? `「${cell(e.name)}」` : ''}）`;

export async function inputClickElement(exec: Exec, args: ToolArgs): Promise<ToolResult> {
  const id = argString(args, 'id').trim();
  if (!id) return { ok: false, summary: 'input.click_element 缺少 id 参数（先用 screen.elements 列出元素）' };
  const double = argFlag(args, 'double');
  const clicked = await computer.clickElement(id, double);
  exec.ctx.signalComputerControl?.();
  return { ok: true, summary: `已${double ? '双击' : '单击'}元素 ${describe(clicked)}，屏幕位置 (${clicked.x}, ${clicked.y})` };
}

/** Text typed as it is: the key notation's special characters each stand for themselves. */
export function literalKeys(text: string): string {
  return text.replace(/[+^%~(){}[\]]/g, (c) => `{${c}}`).replace(/\r?\n/g, '{ENTER}');
}

export async function inputTypeElement(exec: Exec, args: ToolArgs): Promise<ToolResult> {
  const id = argString(args, 'id').trim();
  if (!id) return { ok: false, summary: 'input.type_element 缺少 id 参数（先用 screen.elements 列出元素）' };
  const text = argString(args, 'text');
  const clicked = await computer.clickElement(id, false);
  exec.ctx.signalComputerControl?.();
  // The click gives the field the keyboard focus before the first key arrives.
  await computer.keys(literalKeys(text));
  return { ok: true, summary: `已在元素 ${describe(clicked)}中输入 ${[...text].length} 个字符` };
}
