// A server's question (an MCP elicitation in form mode) shown in the question dialog: one
// question per field of its form; the answers go back as the form's content.
import { mcpSessions } from '../../host/hostBridge';
import type { AskAnswer, AskQuestion } from '../state/types';
import type { Store } from '../state/store';

type Json = Record<string, unknown>;

interface Field {
  name: string;
  type: string;
  options: string[];
  values: unknown[];
}

const YES = '是';
const NO = '否';
const SKIPPED = '（用户跳过）';
const CUSTOM = '（自定义）';

function fieldsOf(schema: unknown): Field[] {
  const props = (schema && typeof schema === 'object' ? (schema as Json).properties : null) as Json | null;
  if (!props || typeof props !== 'object') return [];
  return Object.entries(props).map(([name, raw]) => {
    const p = (raw && typeof raw === 'object' ? raw : {}) as Json;
    const type = typeof p.type === 'string' ? p.type : 'string';
    if (Array.isArray(p.enum)) {
      const names = Array.isArray(p.enumNames) ? p.enumNames.map(String) : p.enum.map(String);
      return { name, type, options: names, values: p.enum };
    }
    const oneOf = Array.isArray(p.oneOf) ? (p.oneOf as Json[]) : null;
    if (oneOf) return { name, type, options: oneOf.map((o) => String(o.title ?? o.const)), values: oneOf.map((o) => o.const) };
    if (type === 'boolean') return { name, type, options: [YES, NO], values: [true, false] };
    // A multiple choice offers each value on its own; typed text may name several, separated by commas.
    const items = (p.items && typeof p.items === 'object' ? p.items : {}) as Json;
    if (type === 'array' && Array.isArray(items.enum)) return { name, type, options: items.enum.map(String), values: items.enum.map((v) => [v]) };
    return { name, type, options: [], values: [] };
  });
}

function label(schema: unknown, name: string): string {
  const p = ((schema as Json)?.properties as Json)?.[name] as Json | undefined;
  const title = typeof p?.title === 'string' ? p.title : name;
  return typeof p?.description === 'string' && p.description ? `${title}（${p.description}）` : title;
}

export function mcpQuestionsOf(server: string, message: string, schema: unknown): AskQuestion[] {
  const fields = fieldsOf(schema);
  if (fields.length === 0) return [{ question: `[${server}] ${message}`, options: ['确定'], allowCustom: false }];
  return fields.map((f, i) => ({
    question: `${i === 0 ? `[${server}] ${message}\n` : ''}${label(schema, f.name)}`,
    options: f.options,
    allowCustom: f.options.length === 0 || f.type !== 'boolean',
  }));
}

/** The result for the server: accepted with what was answered, declined when every field was skipped. */
export function mcpAnswerOf(schema: unknown, answers: AskAnswer[]): { action: 'accept' | 'decline'; content?: Json } {
  const fields = fieldsOf(schema);
  if (fields.length === 0) return answers[0]?.choice === SKIPPED ? { action: 'decline' } : { action: 'accept', content: {} };
  const content: Json = {};
  fields.forEach((f, i) => {
    const choice = answers[i]?.choice ?? SKIPPED;
    if (choice === SKIPPED) return;
    if (choice.startsWith(CUSTOM)) {
      const text = choice.slice(CUSTOM.length);
      const n = Number(text);
      if (f.type === 'array') content[f.name] = text.split(/[,，、]/).map((t) => t.trim()).filter(Boolean);
      else content[f.name] = (f.type === 'number' || f.type === 'integer') && text.trim() !== '' && Number.isFinite(n) ? n : text;
      return;
    }
    const at = f.options.indexOf(choice);
    if (at >= 0) content[f.name] = f.values[at];
  });
  return Object.keys(content).length ? { action: 'accept', content } : { action: 'decline' };
}

/** Puts servers' questions to the user; one that comes while another question is open is declined. */
export function startMcpQuestions(store: Store): () => void {
  return mcpSessions.onQuestion(({ id, server, message, requestedSchema }) => {
    if (store.getState().pendingAsk) {
      void mcpSessions.answer(id, { action: 'decline' }).catch(() => {});
      return;
    }
    store.dispatch({
      type: 'ask_user',
      ask: {
        id: `mcpq_${id}`,
        questions: mcpQuestionsOf(server, message, requestedSchema),
        resolve: (answers) => void mcpSessions.answer(id, mcpAnswerOf(requestedSchema, answers)).catch(() => {}),
      },
    });
  });
}
