// A Mermaid diagram, drawn in a sandboxed frame of its own origin (no allow-same-origin): Mermaid
// builds markup from the model's text, which must never run in the Page. The library is a file of
// its own that only the frame loads, so neither the first view nor the Page ever pays for it.
import { useEffect, useRef, useState } from 'react';
import mermaidScript from 'mermaid/dist/mermaid.min.js?url';

const MIN_HEIGHT = 60;
const MAX_HEIGHT = 1600;
let nextId = 1;

function frameDocument(): string {
  // A frame of its own origin resolves nothing against the Page: both scripts by full address.
  const at = (path: string) => new URL(path, window.location.href).href;
  return (
    '<!doctype html><html><head><meta charset="utf-8"><style>html,body{margin:0;background:transparent}' +
    '#diagram{display:flex;justify-content:center}#diagram svg{max-width:100%;height:auto}</style></head>' +
    `<body><div id="diagram"></div><script src="${at(mermaidScript)}"></script><script src="${at('/mermaid-frame.js')}"></script></body></html>`
  );
}

function darkTheme(): boolean {
  return document.documentElement.dataset.theme === 'dark';
}

export function MermaidFrame({ code }: { code: string }) {
  const frame = useRef<HTMLIFrameElement>(null);
  const [height, setHeight] = useState(MIN_HEIGHT);
  const [failure, setFailure] = useState<string | null>(null);
  const [doc] = useState(frameDocument);
  const [dark, setDark] = useState(darkTheme);
  const ready = useRef(false);
  const id = useRef(0);

  // The diagram follows the theme: a switch draws it again in the other palette.
  useEffect(() => {
    const watch = new MutationObserver(() => setDark(darkTheme()));
    watch.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
    return () => watch.disconnect();
  }, []);

  useEffect(() => {
    const post = () => {
      id.current = nextId++;
      frame.current?.contentWindow?.postMessage({ kind: 'mermaid', id: id.current, code, dark }, '*');
    };
    const onMessage = (e: MessageEvent) => {
      if (e.source !== frame.current?.contentWindow || !e.data || typeof e.data !== 'object') return;
      const d = e.data as { kind?: string; id?: number; height?: number; message?: string };
      if (d.kind === 'mermaid-ready') {
        ready.current = true;
        post();
      } else if (d.kind === 'mermaid-drawn' && d.id === id.current) {
        setFailure(null);
        setHeight(Math.max(MIN_HEIGHT, Math.min(MAX_HEIGHT, Number(d.height) || MIN_HEIGHT)));
      } else if (d.kind === 'mermaid-failed' && d.id === id.current) {
        setFailure(String(d.message ?? '').slice(0, 300));
      }
    };
    window.addEventListener('message', onMessage);
    if (ready.current) post();
    return () => window.removeEventListener('message', onMessage);
  }, [code, dark]);

  return (
    <div className="codebox__diagram">
      <iframe
        ref={frame}
        className="codebox__diagram-frame"
        title="mermaid"
        sandbox="allow-scripts"
        srcDoc={doc}
        style={{ height, colorScheme: dark ? 'dark' : 'light' }}
      />
      {failure && <div className="codebox__diagram-error">图表无法绘制：{failure}</div>}
    </div>
  );
}
