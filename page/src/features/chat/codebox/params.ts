// Editable parameters of a previewed page: elements marked with data-param. Editing a
// parameter rewrites the page source in place, so the preview shows the change at once.

type ParamKind = 'value' | 'text';

export interface PageParam {
  name: string;
  value: string;
  kind: ParamKind;
  /** How many parameters of the same name and kind come before this one. */
  ordinal: number;
}

const MAX_PARAMS = 12;

const ATTR = (name: string) => new RegExp(`\\s${name}\\s*=\\s*(?:"([^"]*)"|'([^']*)'|([^\\s"'>]+))`, 'i');
const PARAM_ATTR = ATTR('data-param');
const VALUE_ATTR = ATTR('value');

// Inputs carry their value in an attribute; a textarea's value is its content, so it is listed
// once, as text.
const INPUT_TAG = /<input\b[^>]*>/gi;
const START_TAG = /<([a-zA-Z][\w-]*)\b[^>]*>/g;

function attr(tag: string, re: RegExp): string | null {
  const m = re.exec(tag);
  return m ? (m[1] ?? m[2] ?? m[3] ?? '') : null;
}

interface Occurrence {
  name: string;
  start: number;
  end: number;
  /** For elements: where the inner content starts and ends. */
  innerStart: number;
  innerEnd: number;
  value: string;
}

function valueOccurrences(source: string): Occurrence[] {
  const out: Occurrence[] = [];
  for (const m of source.matchAll(INPUT_TAG)) {
    const name = attr(m[0], PARAM_ATTR);
    if (!name) continue;
    const start = m.index ?? 0;
    out.push({ name, start, end: start + m[0].length, innerStart: 0, innerEnd: 0, value: attr(m[0], VALUE_ATTR) ?? '' });
  }
  return out;
}

function textOccurrences(source: string): Occurrence[] {
  const out: Occurrence[] = [];
  for (const m of source.matchAll(START_TAG)) {
    const tagName = m[1].toLowerCase();
    if (tagName === 'input') continue;
    const name = attr(m[0], PARAM_ATTR);
    if (!name) continue;
    const start = m.index ?? 0;
    const innerStart = start + m[0].length;
    const close = new RegExp(`</${tagName}\\s*>`, 'i');
    const rest = source.slice(innerStart);
    const c = close.exec(rest);
    if (!c) continue;
    const inner = rest.slice(0, c.index);
    out.push({
      name,
      start,
      end: innerStart + c.index + c[0].length,
      innerStart,
      innerEnd: innerStart + inner.length,
      value: inner.replace(/<[^>]*>/g, '').trim(),
    });
  }
  return out;
}

function withOrdinals(list: Occurrence[], kind: ParamKind): PageParam[] {
  const seen = new Map<string, number>();
  return list.map((o) => {
    const ordinal = seen.get(o.name) ?? 0;
    seen.set(o.name, ordinal + 1);
    return { name: o.name, value: o.value, kind, ordinal };
  });
}

export function findParams(source: string): PageParam[] {
  return [...withOrdinals(valueOccurrences(source), 'value'), ...withOrdinals(textOccurrences(source), 'text')].slice(
    0,
    MAX_PARAMS,
  );
}

function nth(list: Occurrence[], name: string, ordinal: number): Occurrence | undefined {
  return list.filter((o) => o.name === name)[ordinal];
}

/** The source with one parameter set to a new value; unchanged when the parameter is gone. */
export function setParam(source: string, param: Pick<PageParam, 'name' | 'kind' | 'ordinal'>, value: string): string {
  if (param.kind === 'text') {
    const o = nth(textOccurrences(source), param.name, param.ordinal);
    if (!o) return source;
    return source.slice(0, o.innerStart) + value + source.slice(o.innerEnd);
  }
  const o = nth(valueOccurrences(source), param.name, param.ordinal);
  if (!o) return source;
  const tag = source.slice(o.start, o.end);
  const quoted = `value="${value.replace(/"/g, '&quot;')}"`;
  let next: string;
  const m = VALUE_ATTR.exec(tag);
  if (m) {
    const at = (m.index ?? 0) + m[0].indexOf('value');
    next = tag.slice(0, at) + quoted + tag.slice((m.index ?? 0) + m[0].length);
  } else {
    const close = tag.endsWith('/>') ? tag.length - 2 : tag.length - 1;
    const before = tag.slice(0, close).replace(/\s+$/, '');
    next = `${before} ${quoted}${tag.slice(close)}`;
  }
  return source.slice(0, o.start) + next + source.slice(o.end);
}
