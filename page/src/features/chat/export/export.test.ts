import { describe, expect, it } from 'vitest';
import type { Conversation } from '../../../engine';
import { exportName, exportText } from './exportConversations';

const conv: Conversation = {
  id: 'c_1',
  title: '周报 <草稿>',
  createdAt: Date.UTC(2027, 0, 4, 3, 0),
  updatedAt: Date.UTC(2027, 0, 4, 3, 5),
  messages: [
    { id: 'm1', role: 'user', text: '列出文件并写个脚本', createdAt: Date.UTC(2027, 0, 4, 3, 0), streaming: false },
    {
      id: 'm2',
      role: 'assistant',
      text: '结果如下：\n\n| 名称 | 大小 |\n|---|---|\n| a.txt | 3 |\n\n```python\nprint("<b>")\n```\n\n[点我](javascript:alert(1)) 和 [官网](https://example.com)',
      createdAt: Date.UTC(2027, 0, 4, 3, 1),
      streaming: false,
      trace: [{ kind: 'tool', label: 'filesystem.list', detail: '```\na.txt\n```', at: 1 }],
      artifacts: [{ path: '/w/a.txt', name: 'a.txt', size: 3 }],
    },
  ],
};

describe('conversation export', () => {
  it('writes Markdown with the speakers, the answer as written and the trace folded', () => {
    const md = exportText([conv], 'md', conv.title);
    expect(md.startsWith('# 周报 <草稿>\n')).toBe(true);
    expect(md).toMatch(/^## 用户 · /m);
    expect(md).toMatch(/^## Quvera · /m);
    expect(md).toContain('| a.txt | 3 |');
    expect(md).toContain('```python\nprint("<b>")\n```');
    expect(md).toContain('<details>\n<summary>Agent Trace（1 步）</summary>');
    // A trace detail holding a fence sits in a longer fence, so the details block still closes.
    expect(md).toContain('  ````\n  ```\n  a.txt\n  ```\n  ````');
    expect(md).toContain('- 文件：`/w/a.txt`（3 字节）');
  });

  it('writes HTML that renders the dialect, escapes the text and can run nothing', () => {
    const html = exportText([conv], 'html', conv.title);
    expect(html.startsWith('<!doctype html>')).toBe(true);
    expect(html).toContain("default-src 'none'");
    expect(html).toContain('<title>周报 &lt;草稿&gt;</title>');
    expect(html).toContain('<th>名称</th>');
    expect(html).toContain('<td>a.txt</td>');
    expect(html).toContain('<code class="language-python">print(&quot;&lt;b&gt;&quot;)</code>');
    expect(html).toContain('<a href="https://example.com" rel="noreferrer">官网</a>');
    expect(html).not.toContain('javascript:');
    expect(html).not.toMatch(/<script/i);
    expect(html).toContain('<details class="trace"><summary>Agent Trace（1 步）</summary>');
  });

  it('puts every conversation into one file when all are exported', () => {
    const other = { ...conv, id: 'c_2', title: '第二个' };
    expect(exportText([conv, other], 'md', '全部').split(/^# /m)).toHaveLength(3);
    expect(exportText([conv, other], 'html', '全部').match(/<article>/g)).toHaveLength(2);
  });

  it('keeps the earlier answers of a regenerated reply, folded', () => {
    const [asked, reply] = conv.messages;
    const again: Conversation = {
      ...conv,
      messages: [asked, { ...reply, text: '新的', versions: [{ text: '旧的 **粗**', createdAt: 0 }] }],
    };
    expect(exportText([again], 'md', 't')).toMatch(/新的[\s\S]*<summary>较早的回答 1 · [^<]+<\/summary>\n\n旧的 \*\*粗\*\*\n\n<\/details>/);
    expect(exportText([again], 'html', 't')).toMatch(
      /<details class="version"><summary>较早的回答 1 · [^<]+<\/summary><p>旧的 <strong>粗<\/strong><\/p><\/details>/,
    );
  });

  it.each([
    ['周报 <草稿>', 'md', '周报 _草稿_.md'],
    ['a/b:c', 'html', 'a_b_c.html'],
    ['   ', 'md', '对话.md'],
  ] as const)('names the file of %j', (title, format, name) => {
    expect(exportName(title, format)).toBe(name);
  });
});
