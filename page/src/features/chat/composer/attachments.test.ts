import { describe, expect, it } from 'vitest';
import type { Message } from '../../../engine/state/types';
import { addAttachments, addRecall, attachmentSize, buildTurnText, extensionBadge, recallIdFromDrop, type Attachment } from './attachments';

const file = (name: string, size = 10): Attachment => ({ path: `/w/${name}`, name, size, exists: true });
const MB = 1024 * 1024;

describe('adding attachments', () => {
  it('adds eight of ten and says the rest were left out', () => {
    const r = addAttachments([], Array.from({ length: 10 }, (_, i) => file(`f${i}.txt`)));
    expect(r.list).toHaveLength(8);
    expect(r.notices).toEqual(['最多 8 个附件，超出部分未添加']);
  });

  it('skips a file over 500 MB by name and keeps one chip per path', () => {
    const r = addAttachments([file('a.txt')], [file('big.mp4', 600 * MB), file('a.txt'), file('ok.bin', 500 * MB)]);
    expect(r.list.map((a) => a.name)).toEqual(['a.txt', 'ok.bin']);
    expect(r.notices).toEqual(['「big.mp4」超过 500MB，已跳过']);
    expect(r.added).toBe(1);
  });

  it.each([
    [0, '1KB'],
    [300, '1KB'],
    [1536, '2KB'],
    [MB, '1.0MB'],
    [1.25 * 1024 * MB, '1.3GB'],
  ])('size %d shows as %s', (bytes, label) => expect(attachmentSize(bytes)).toBe(label));

  it.each([
    ['report.docx', 'DOCX'],
    ['archive.tar.gz', 'GZ'],
    ['movie.mpeg4', 'MPEG'],
    ['Makefile', '文件'],
  ])('%s gets the badge %s', (name, badge) => expect(extensionBadge(name)).toBe(badge));
});

const conv: Message[] = [
  { id: 'u1', role: 'user', text: '第一问', createdAt: 1, streaming: false },
  { id: 'a1', role: 'assistant', text: '第一答', createdAt: 2, streaming: false },
  { id: 'a1b', role: 'assistant', text: '补充'.repeat(3000), createdAt: 3, streaming: false },
  { id: 'u2', role: 'user', text: '第二问', createdAt: 4, streaming: false },
  { id: 'a2', role: 'assistant', text: '第二答', createdAt: 5, streaming: false },
];

describe('recall references', () => {
  it('numbers turns by user messages and refuses a fifth', () => {
    let list = [] as { id: string; n: number }[];
    for (const id of ['u2', 'u1', 'a2', 'x']) {
      const r = addRecall(list, conv, id);
      if (r.ok) list = r.list;
    }
    expect(list).toEqual([
      { id: 'u2', n: 2 },
      { id: 'u1', n: 1 },
      { id: 'a2', n: 2 },
      { id: 'x', n: 1 },
    ]);
    expect(addRecall(list, conv, 'u1')).toEqual({ ok: false, notice: null });
    expect(addRecall(list, conv, 'a1')).toEqual({ ok: false, notice: '回忆引用最多 4 轮' });
  });

  it.each([
    ['m_1', 'whatever', 'm_1'],
    ['', 'quve-recall:m_2', 'm_2'],
    ['', 'quve-recall:', null],
    ['', 'plain text', null],
  ])('drop (%s, %s) carries %s', (typed, plain, id) => expect(recallIdFromDrop(typed, plain)).toBe(id));
});

describe('turn text', () => {
  it('quotes recalled turns, then lists the attachments; the typed text stays first', () => {
    const text = buildTurnText(
      '  修好它  ',
      conv,
      [
        { id: 'u1', n: 1 },
        { id: 'gone', n: 3 },
        { id: 'u2', n: 2 },
      ],
      [file('a.txt', 2048)],
    );
    const [typed, first, second, files] = text.split('\n\n');
    expect(typed).toBe('修好它');
    expect(first.split('\n')[0]).toBe('[对话回忆·第1轮]（用户拖入引用，供检索；界面上仅显示轮次，不展示本段内容）');
    expect(first).toContain('用户：第一问\n助手：第一答\n助手：补充');
    expect(first).not.toContain('第二问');
    expect(first.length).toBeLessThan(4300);
    expect(second).toBe('[对话回忆·第2轮]（用户拖入引用，供检索；界面上仅显示轮次，不展示本段内容）\n用户：第二问\n助手：第二答');
    expect(files).toBe('已附加本地文件（可用 filesystem/shell 工具按路径处理）：\n[附件1] /w/a.txt (2KB)');
  });

  it('numbers three attachments and shows a folder as 1KB', () => {
    const text = buildTurnText('x', [], [], [file('a'), { path: '/w/dir', name: 'dir', size: 0, exists: true }, file('c')]);
    expect(text.split('\n').slice(-3)).toEqual(['[附件1] /w/a (1KB)', '[附件2] /w/dir (1KB)', '[附件3] /w/c (1KB)']);
  });

  it('is the typed text alone without references', () => {
    expect(buildTurnText(' hi ', conv, [], [])).toBe('hi');
  });
});
