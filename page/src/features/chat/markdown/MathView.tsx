// Math set by KaTeX, loaded on first need with its style sheet (its own chunk). Until then, and for
// TeX that KaTeX cannot read, the source is shown as code.
import { memo, useEffect, useState } from 'react';

type Katex = (typeof import('katex'))['default'];

let loading: Promise<Katex> | null = null;

function loadKatex(): Promise<Katex> {
  loading ??= Promise.all([import('katex'), import('katex/dist/katex.min.css')]).then(([m]) => m.default);
  return loading;
}

/** KaTeX's markup for `tex`, or null when it is not valid TeX. Commands that reach outside (links, classes, ids) are refused. */
function mathMarkup(katex: Katex, tex: string, display: boolean): string | null {
  try {
    return katex.renderToString(tex, {
      displayMode: display,
      throwOnError: true,
      trust: false,
      strict: 'ignore',
      maxExpand: 500,
      maxSize: 20,
    });
  } catch {
    return null;
  }
}

export const MathView = memo(function MathView({ tex, display }: { tex: string; display: boolean }) {
  const [html, setHtml] = useState<{ tex: string; html: string | null } | null>(null);
  useEffect(() => {
    let live = true;
    void loadKatex()
      .then((katex) => live && setHtml({ tex, html: mathMarkup(katex, tex, display) }))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [tex, display]);
  const ready = html?.tex === tex ? html.html : null;
  const Tag = display ? 'div' : 'span';
  if (ready === null)
    return <Tag className={display ? 'md-math md-math--display md-math--raw' : 'md-math md-math--raw'}>{display ? tex : `$${tex}$`}</Tag>;
  return <Tag className={display ? 'md-math md-math--display' : 'md-math'} dangerouslySetInnerHTML={{ __html: ready }} />;
});
