// Export through the native save dialog: one conversation or all of them, as Markdown or HTML.
import type { Conversation } from '../../../engine';
import { saveAs } from '../saveAs';
import { conversationsHtml } from './toHtml';
import { conversationMarkdown, conversationsMarkdown } from './toMarkdown';

export type ExportFormat = 'md' | 'html';

/** A file name from the title: characters no file system takes become "_", at most 60 of them. */
export function exportName(title: string, format: ExportFormat): string {
  const base =
    title
      .replace(/[\\/:*?"<>|\u0000-\u001f]+/g, '_')
      .trim()
      .slice(0, 60) || '对话';
  return `${base}.${format}`;
}

export function exportText(convs: readonly Conversation[], format: ExportFormat, title: string): string {
  if (format === 'html') return conversationsHtml(convs, title);
  return convs.length === 1 ? conversationMarkdown(convs[0]) : conversationsMarkdown(convs);
}

export function exportConversations(convs: readonly Conversation[], format: ExportFormat): Promise<void> {
  const title = convs.length === 1 ? convs[0].title : `Quvera 全部对话（${convs.length}）`;
  return saveAs(exportName(title, format), { kind: 'text', text: exportText(convs, format, title) });
}
