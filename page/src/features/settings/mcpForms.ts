// What the MCP window reads from its form fields, apart from the view so it can be tested.
import type { McpServer } from '../../engine';
import { splitMcpArgs } from './modelForms';

/** "KEY=VALUE" (or "Name: value" for headers) per line; blank lines and lines without a name are dropped. */
export function parsePairs(text: string, separator: '=' | ':'): Record<string, string> {
  const out: Record<string, string> = {};
  for (const line of text.split('\n')) {
    const at = line.indexOf(separator);
    if (at <= 0) continue;
    const name = line.slice(0, at).trim();
    if (name) out[name] = line.slice(at + 1).trim();
  }
  return out;
}

export interface McpForm {
  kind: 'stdio' | 'http';
  name: string;
  command: string;
  args: string;
  env: string;
  secretEnv: string;
  url: string;
  bearer: string;
  headers: string;
}

export const emptyMcpForm: McpForm = { kind: 'stdio', name: '', command: '', args: '', env: '', secretEnv: '', url: '', bearer: '', headers: '' };

export function mcpFormReady(f: McpForm): boolean {
  if (f.name.trim() === '') return false;
  return f.kind === 'stdio' ? f.command.trim() !== '' : /^https?:\/\/\S+$/.test(f.url.trim());
}

/** The server record for the settings, and the secrets to put in the credential store (by name). */
export function mcpServerFromForm(f: McpForm): { server: McpServer; secrets: { kind: 'env' | 'header'; name: string; value: string }[] } {
  const name = f.name.trim();
  if (f.kind === 'http') {
    const bearer = f.bearer.trim();
    const server: McpServer = { name, command: '', args: [], url: f.url.trim(), headers: parsePairs(f.headers, ':') };
    const secrets = bearer ? [{ kind: 'header' as const, name: 'Authorization', value: /^bearer\s/i.test(bearer) ? bearer : `Bearer ${bearer}` }] : [];
    if (secrets.length) server.secretHeaders = ['Authorization'];
    return { server, secrets };
  }
  const server: McpServer = { name, command: f.command.trim(), args: splitMcpArgs(f.args) };
  const env = parsePairs(f.env, '=');
  if (Object.keys(env).length) server.env = env;
  const secretEnv = parsePairs(f.secretEnv, '=');
  const secrets = Object.entries(secretEnv).map(([n, value]) => ({ kind: 'env' as const, name: n, value }));
  if (secrets.length) server.secretEnv = secrets.map((s) => s.name);
  return { server, secrets };
}

export function commandLine(s: McpServer): string {
  return s.url ? s.url : [s.command, ...s.args].join(' ');
}

export const stateLabels = { running: '运行中', stopped: '未启动', failed: '启动失败', starting: '启动中' } as const;
