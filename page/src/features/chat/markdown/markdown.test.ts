import { describe, expect, it } from 'vitest';
import { parseBlocks } from './blocks';
import { looksLikeCode } from './codeLike';
import { parseInline } from './inline';

describe('block parser', () => {
  it.each([
    ['a four-backtick fence is not closed by three', '````js\na\n```\nb\n````\nafter', [
      { type: 'code', lang: 'js', text: 'a\n```\nb', open: false },
      { type: 'paragraph', text: 'after' },
    ]],
    ['a tilde fence closes only with tildes', '~~~\nx\n```\n~~~~', [{ type: 'code', lang: '', text: 'x\n```', open: false }]],
    ['an unclosed fence runs to the end', 'intro\n```html\n<p>hi', [
      { type: 'paragraph', text: 'intro' },
      { type: 'code', lang: 'html', text: '<p>hi', open: true },
    ]],
    ['headings keep their written level', '# Title\n###### six\n####### seven', [
      { type: 'heading', level: 1, text: 'Title' },
      { type: 'heading', level: 6, text: 'six' },
      { type: 'paragraph', text: '####### seven' },
    ]],
    ['a hash without a space is text', '#tag', [{ type: 'paragraph', text: '#tag' }]],
    ['rules of three or more same characters', '---\n * * *\n___', [
      { type: 'rule' },
      { type: 'list', ordered: false, items: ['* *'] },
      { type: 'rule' },
    ]],
    ['quote lines are one paragraph each', '> one\n>two\nnext', [
      { type: 'quote', paragraphs: ['one', 'two'] },
      { type: 'paragraph', text: 'next' },
    ]],
    ['indented lines join the previous item; another kind ends the list', '- a\n  more\n* b\n1. c\n2) d', [
      { type: 'list', ordered: false, items: ['a more', 'b'] },
      { type: 'list', ordered: true, items: ['c', 'd'] },
    ]],
    ['a table needs its separator line', '| a | b |\n|:--|--:|\n| 1 | 2 |\n|3|4|\ntail', [
      { type: 'table', header: ['a', 'b'], rows: [['1', '2'], ['3', '4']] },
      { type: 'paragraph', text: 'tail' },
    ]],
    ['a lone bar row is a paragraph', '| a | b |\nnext', [{ type: 'paragraph', text: '| a | b |\nnext' }]],
    ['blank lines split paragraphs; backslash-n is a line feed', 'one\\ntwo\n\n  \nthree', [
      { type: 'paragraph', text: 'one\ntwo' },
      { type: 'paragraph', text: 'three' },
    ]],
    ['backslash-n inside a fence is code as written', 'a\\nb\n```python\nprint("a\\nb")\n```\nc\\nd', [
      { type: 'paragraph', text: 'a\nb' },
      { type: 'code', lang: 'python', text: 'print("a\\nb")', open: false },
      { type: 'paragraph', text: 'c\nd' },
    ]],
    ['a text sent only with escaped breaks still has its fences', 'intro\\n```js\\nlet a;\\n```\\nend', [
      { type: 'paragraph', text: 'intro' },
      { type: 'code', lang: 'js', text: 'let a;', open: false },
      { type: 'paragraph', text: 'end' },
    ]],
  ])('%s', (_name, source, blocks) => {
    expect(parseBlocks(source)).toEqual(blocks);
  });

  it('shows a code-looking paragraph as a code box, but not the same lines as a list', () => {
    const code = 'const a = 1;\nlet b = a + 1;\nreturn b;';
    expect(parseBlocks(code)).toEqual([{ type: 'code', lang: '', text: code, open: false }]);
    const list = '- const a = 1;\n- let b = 2;\n- return b;';
    expect(parseBlocks(list)[0].type).toBe('list');
  });
});

describe('code-looking paragraph', () => {
  it.each([
    [['const a = 1;', 'let b = 2;'], false],
    [['今天天气很好。', '我们去公园吧', '然后回家'], false],
    [['<div class="x">', '  <span>hi</span>', '</div>'], true],
    [['git clone x', 'cd x', 'npm install'], true],
    [['SELECT *', 'from t', 'where a = 1'], true],
    [['a => b', 'x :: y', 'plain words', 'more words', 'and more'], false],
    [['a => b', 'x :: y', 'c = d', 'plain', 'plain'], true],
    [['> const a = 1;', 'let b;', 'var c;'], false],
    [['1. const a = 1;', 'let b;', 'var c;'], false],
  ])('%j → %s', (lines, expected) => {
    expect(looksLikeCode(lines)).toBe(expected);
  });
});

describe('inline spans', () => {
  it.each([
    ['**bold *inner* text** end', [{ type: 'bold', text: 'bold *inner* text' }, { type: 'text', text: ' end' }]],
    ['__b__ and *i* and _j_', [
      { type: 'bold', text: 'b' },
      { type: 'text', text: ' and ' },
      { type: 'italic', text: 'i' },
      { type: 'text', text: ' and ' },
      { type: 'italic', text: 'j' },
    ]],
    ['a * b * c', [{ type: 'text', text: 'a * b * c' }]],
    ['`a*b*` ~~gone~~', [{ type: 'code', text: 'a*b*' }, { type: 'text', text: ' ' }, { type: 'strike', text: 'gone' }]],
    ['see [docs](https://x.test/a?b=1) now', [
      { type: 'text', text: 'see ' },
      { type: 'link', text: 'docs', href: 'https://x.test/a?b=1' },
      { type: 'text', text: ' now' },
    ]],
    ['[bad](has space)', [{ type: 'text', text: '[bad](has space)' }]],
  ])('%s', (source, spans) => {
    expect(parseInline(source)).toEqual(spans);
  });
});
