import { describe, expect, it } from 'vitest';
import { findParams, setParam } from './params';

const page = `<h1 data-param="title">Hello <b>World</b></h1>
<input data-param="speed" value="3">
<input data-param="speed">
<input type="text" data-param='label' value="a &quot;b&quot;" />
<p class="note" data-param="note">  keep  </p>
<p>plain</p>`;

describe('page parameters', () => {
  it('lists inputs first, then marked elements, with ordinals per name', () => {
    expect(findParams(page)).toEqual([
      { name: 'speed', value: '3', kind: 'value', ordinal: 0 },
      { name: 'speed', value: '', kind: 'value', ordinal: 1 },
      { name: 'label', value: 'a &quot;b&quot;', kind: 'value', ordinal: 0 },
      { name: 'title', value: 'Hello World', kind: 'text', ordinal: 0 },
      { name: 'note', value: 'keep', kind: 'text', ordinal: 0 },
    ]);
  });

  it('editing the second of two same-named inputs changes only the second', () => {
    const next = setParam(page, { name: 'speed', kind: 'value', ordinal: 1 }, '9"x');
    expect(next).toContain('<input data-param="speed" value="3">');
    expect(next).toContain('<input data-param="speed" value="9&quot;x">');
    expect(findParams(next)[1].value).toBe('9&quot;x');
  });

  it.each([
    [{ name: 'speed', kind: 'value' as const, ordinal: 0 }, '7', '<input data-param="speed" value="7">'],
    [{ name: 'label', kind: 'value' as const, ordinal: 0 }, 'z', `<input type="text" data-param='label' value="z" />`],
    [{ name: 'title', kind: 'text' as const, ordinal: 0 }, 'New <i>t</i>', '<h1 data-param="title">New <i>t</i></h1>'],
  ])('sets %j', (param, value, expected) => {
    expect(setParam(page, param, value)).toContain(expected);
  });

  it('leaves the source alone for a parameter that is gone', () => {
    expect(setParam(page, { name: 'nope', kind: 'text', ordinal: 0 }, 'x')).toBe(page);
    expect(setParam(page, { name: 'speed', kind: 'value', ordinal: 5 }, 'x')).toBe(page);
  });

  it('caps the list at twelve and skips marks without a name', () => {
    const many = Array.from({ length: 15 }, (_, i) => `<input data-param="p${i}">`).join('') + '<span data-param="">x</span>';
    const params = findParams(many);
    expect(params).toHaveLength(12);
    expect(params.every((p) => p.name)).toBe(true);
  });

  it('a textarea is one text parameter', () => {
    expect(findParams('<textarea data-param="body">hi</textarea>')).toEqual([{ name: 'body', value: 'hi', kind: 'text', ordinal: 0 }]);
  });
});
