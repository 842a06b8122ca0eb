// Renders the answer dialect. Links never navigate the Page: web addresses open in the system browser.
import { memo, useMemo, type MouseEvent } from 'react';
import { openInBrowser } from '../../../host/hostBridge';
import { CodeBox } from '../codebox/CodeBox';
import { useThrottledText } from '../useThrottledText';
import { parseBlocks, type Block } from './blocks';
import { parseInline } from './inline';
import { MathView } from './MathView';

/** "[ ] " or "[x] " opening a list item makes it a task. */
const TASK = /^\[([ xX])\] +/;

function openLink(e: MouseEvent<HTMLAnchorElement>, href: string): void {
  e.preventDefault();
  if (/^https?:\/\//i.test(href)) void openInBrowser(href).catch(() => {});
}

function Inline({ text }: { text: string }) {
  return (
    <>
      {parseInline(text).map((s, i) => {
        switch (s.type) {
          case 'text':
            return <span key={i}>{s.text}</span>;
          case 'bold':
            return <strong key={i}>{s.text}</strong>;
          case 'italic':
            return <em key={i}>{s.text}</em>;
          case 'code':
            return (
              <code key={i} className="md-code">
                {s.text}
              </code>
            );
          case 'strike':
            return <del key={i}>{s.text}</del>;
          case 'math':
            return <MathView key={i} tex={s.text} display={false} />;
          case 'link':
            return (
              <a key={i} href={s.href} title={s.href} onClick={(e) => openLink(e, s.href)} rel="noreferrer">
                {s.text}
              </a>
            );
        }
      })}
    </>
  );
}

function Paragraph({ text }: { text: string }) {
  const lines = text.split('\n');
  return (
    <p>
      {lines.map((line, i) => (
        <span key={i}>
          {i > 0 && <br />}
          <Inline text={line} />
        </span>
      ))}
    </p>
  );
}

function BlockView({ block }: { block: Block }) {
  switch (block.type) {
    case 'code':
      return <CodeBox lang={block.lang} code={block.text} open={block.open} />;
    case 'heading': {
      const level = Math.min(6, block.level + 1);
      const H = `h${level}` as 'h2';
      return (
        <H>
          <Inline text={block.text} />
        </H>
      );
    }
    case 'rule':
      return <hr />;
    case 'quote':
      return (
        <blockquote>
          {block.paragraphs.map((p, i) => (
            <p key={i}>
              <Inline text={p} />
            </p>
          ))}
        </blockquote>
      );
    case 'math':
      return <MathView tex={block.tex} display />;
    case 'list': {
      const tasks = block.items.some((it) => TASK.test(it));
      const items = block.items.map((it, i) => {
        const task = TASK.exec(it);
        if (!task) {
          return (
            <li key={i}>
              <Inline text={it} />
            </li>
          );
        }
        const done = task[1] !== ' ';
        return (
          <li key={i} className={`md-task${done ? ' md-task--done' : ''}`}>
            <input type="checkbox" checked={done} disabled aria-label={done ? '已完成' : '未完成'} />
            <Inline text={it.slice(task[0].length)} />
          </li>
        );
      });
      const cls = tasks ? 'md-tasks' : undefined;
      return block.ordered ? <ol className={cls}>{items}</ol> : <ul className={cls}>{items}</ul>;
    }
    case 'table':
      return (
        <div className="md-table">
          <table>
            <thead>
              <tr>
                {block.header.map((h, i) => (
                  <th key={i}>
                    <Inline text={h} />
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {block.rows.map((r, i) => (
                <tr key={i}>
                  {r.map((c, k) => (
                    <td key={k}>
                      <Inline text={c} />
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      );
    case 'paragraph':
      return <Paragraph text={block.text} />;
  }
}

export const Markdown = memo(function Markdown({ text }: { text: string }) {
  const shown = useThrottledText(text);
  const blocks = useMemo(() => parseBlocks(shown), [shown]);
  return (
    <div className="md">
      {blocks.map((b, i) => (
        <BlockView key={i} block={b} />
      ))}
    </div>
  );
});
