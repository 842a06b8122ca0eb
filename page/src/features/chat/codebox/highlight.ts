// Syntax highlighting of code boxes. The highlighter is loaded on first need (its own chunk), so
// opening the program does not pay for it; a box is highlighted once it comes near the view, so a
// conversation of hundreds of boxes does not colour them all at once.
import { useEffect, useRef, useState, type RefObject } from 'react';

type Highlighter = (typeof import('highlight.js/lib/common'))['default'];

/** Past this many characters a box stays plain: colouring it would hold the page up. */
const MAX_HIGHLIGHT_CHARS = 60_000;
const NEAR_VIEW_PX = 600;

/** Names the answers use that the highlighter knows by another. */
const ALIASES: Record<string, string> = {
  sh: 'bash',
  shell: 'bash',
  zsh: 'bash',
  console: 'bash',
  ps1: 'powershell',
  py: 'python',
  js: 'javascript',
  ts: 'typescript',
  html: 'xml',
  vue: 'xml',
  yml: 'yaml',
  rs: 'rust',
  golang: 'go',
  'c++': 'cpp',
  'c#': 'csharp',
  cs: 'csharp',
};

let loading: Promise<Highlighter> | null = null;

function loadHighlighter(): Promise<Highlighter> {
  loading ??= import('highlight.js/lib/common').then((m) => m.default);
  return loading;
}

/** The language name the highlighter knows `lang` by, or null. */
function languageOf(hljs: Highlighter, lang: string): string | null {
  const name = lang.trim().toLowerCase();
  const known = ALIASES[name] ?? name;
  return known && hljs.getLanguage(known) ? known : null;
}

/**
 * The highlighted markup of `code`, or null for an unknown language or an oversized box. The
 * highlighter escapes the code itself: the markup holds only its own spans around escaped text.
 */
export function highlightWith(hljs: Highlighter, lang: string, code: string): string | null {
  if (code.length > MAX_HIGHLIGHT_CHARS) return null;
  const language = languageOf(hljs, lang);
  return language ? hljs.highlight(code, { language, ignoreIllegals: true }).value : null;
}

/** Resolves once `el` is near the view (at once where that cannot be watched). */
function whenNearView(el: Element, onNear: () => void): () => void {
  if (typeof IntersectionObserver === 'undefined') {
    onNear();
    return () => {};
  }
  const watch = new IntersectionObserver(
    (entries) => {
      if (!entries.some((e) => e.isIntersecting)) return;
      watch.disconnect();
      onNear();
    },
    { rootMargin: `${NEAR_VIEW_PX}px 0px` },
  );
  watch.observe(el);
  return () => watch.disconnect();
}

/** The highlighted markup of a box's code once it is near the view; null until then and for plain text. */
export function useHighlighted(box: RefObject<Element | null>, lang: string, code: string, enabled: boolean): string | null {
  const [html, setHtml] = useState<{ code: string; html: string } | null>(null);
  const current = useRef(code);
  current.current = code;
  useEffect(() => {
    const el = box.current;
    if (!enabled || !lang.trim() || !el) return;
    let live = true;
    const stop = whenNearView(el, () => {
      void loadHighlighter()
        .then((hljs) => {
          const text = current.current;
          const out = highlightWith(hljs, lang, text);
          if (live && out !== null) setHtml({ code: text, html: out });
        })
        .catch(() => {});
    });
    return () => {
      live = false;
      stop();
    };
  }, [box, lang, code, enabled]);
  return html && html.code === code ? html.html : null;
}
