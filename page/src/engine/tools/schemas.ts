// The arguments of each catalogue tool, as the executor reads them: one table gives the JSON
// Schema sent natively and the argument line of the text-tag prompt.
import { TOOL_CATALOGUE } from './catalog';

type ArgType = 'string' | 'number' | 'boolean' | 'object' | 'array';

interface ArgSpec {
  type: ArgType;
  required?: boolean;
  description?: string;
}

const req = (description?: string): ArgSpec => ({ type: 'string', required: true, ...(description ? { description } : {}) });
const opt = (description?: string): ArgSpec => ({ type: 'string', ...(description ? { description } : {}) });
const num = (required = false): ArgSpec => ({ type: 'number', ...(required ? { required } : {}) });
const flag: ArgSpec = { type: 'boolean' };

const ARGS: Record<string, Record<string, ArgSpec>> = {
  'filesystem.read': { path: req('文件路径（相对路径在工作区下）') },
  'filesystem.write': { path: req(), content: req('完整文件内容'), overwrite: flag },
  'filesystem.append': { path: req(), content: req('追加的内容') },
  'download.file': { url: req(), filename: opt() },
  'software.search': { query: req() },
  'software.install': { id: req('software.search 返回的 ID') },
  'env.install': { runtime: req('java/python/node/go/git') },
  'workspace.preview': { path: opt(), url: opt(), html: opt(), title: opt() },
  'backup.list': { query: opt('文件名/目标/日期关键词') },
  'backup.read': { backup: req() },
  'backup.restore': { backup: req(), to: req() },
  'mcp.list': { server: opt('只列这一台服务器') },
  'mcp.call': { server: req(), tool: req(), args: { type: 'object', description: '按该工具的输入 schema 填写' } },
  'filesystem.list': { dir: opt('目录，缺省为工作区') },
  'filesystem.search': { dir: opt(), query: req('文件名关键词') },
  'shell.run': { command: req(), shell: opt(), cwd: opt(), timeout_secs: num() },
  'clipboard.write': { text: req() },
  'screen.ocr': { path: opt('截屏图片；缺省先截屏'), x: num(), y: num(), w: num(), h: num() },
  'screen.elements': { window: opt('窗口标题') },
  'input.click': { x: num(true), y: num(true), double: flag },
  'input.keys': { keys: req() },
  'input.click_element': { id: req(), double: flag },
  'input.type_element': { id: req(), text: req() },
  ask_user: { questions: { type: 'array', required: true, description: '[{"question":"…","options":["…"]}]，≤5 题×≤5 选项' } },
  'subagent.spawn': { style: req('角色风格'), task: req('子任务描述') },
};

export interface ToolSchema {
  /** The catalogue's name ("filesystem.read"). */
  name: string;
  description: string;
  parameters: Record<string, unknown>;
}

function schemaOf(args: Record<string, ArgSpec>): Record<string, unknown> {
  const properties: Record<string, unknown> = {};
  for (const [key, spec] of Object.entries(args)) {
    properties[key] = { type: spec.type, ...(spec.description ? { description: spec.description } : {}) };
  }
  const required = Object.keys(args).filter((k) => args[k].required);
  return { type: 'object', properties, ...(required.length ? { required } : {}) };
}

export function toolSchemas(): ToolSchema[] {
  return TOOL_CATALOGUE.map((t) => ({ name: t.name, description: t.description, parameters: schemaOf(ARGS[t.name] ?? {}) }));
}

/** "path: string（必填）, content: string（必填）"; "无参数" when none. */
function argsLine(name: string): string {
  const args = ARGS[name] ?? {};
  const parts = Object.entries(args).map(([k, s]) => `${k}: ${s.type}${s.required ? '（必填）' : ''}`);
  return parts.length ? parts.join(', ') : '无参数';
}

let section: string | null = null;

/** The text-tag prompt's list of every tool with its arguments (the catalogue does not change). */
export function textToolSection(): string {
  section ??= ['工具参数（[TOOL:工具名] 后的 JSON 对象按此填写）：', ...TOOL_CATALOGUE.map((t) => `· ${t.name}：${argsLine(t.name)}`)].join(
    '\n',
  );
  return section;
}
