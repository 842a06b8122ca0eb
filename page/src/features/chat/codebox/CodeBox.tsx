// A bounded code box: source, preview of pages and pictures with their editable parameters,
// edit, copy and save.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useHeldPage } from '../../preview/useHeldPage';
import { defaultSaveName, isPreviewableLang } from '../fileTypes';
import { saveAs } from '../saveAs';
import { useHighlighted } from './highlight';
import { MermaidFrame } from './MermaidFrame';
import { findParams, setParam } from './params';

const COPIED_MS = 1500;
const MAX_EDIT_ROWS = 24;

async function copyText(text: string): Promise<boolean> {
  try {
    if (!navigator.clipboard) return false;
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export function CodeBox({ lang, code, open }: { lang: string; code: string; open: boolean }) {
  // A diagram shows drawn, like a page; its source is one click away.
  const diagram = lang.trim().toLowerCase() === 'mermaid';
  const previewable = isPreviewableLang(lang) || diagram;
  const initialMode = previewable && !open ? 'preview' : 'source';
  const [mode, setMode] = useState<'preview' | 'source'>(initialMode);
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(code);
  const [source, setSource] = useState(code);
  const [copied, setCopied] = useState(false);

  useEffect(() => {
    setDraft(code);
    setSource(code);
    setMode(previewable && !open ? 'preview' : 'source');
  }, [code, open, previewable]);

  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(t);
  }, [copied]);

  const showingPreview = mode === 'preview' && !editing;
  const text = editing || mode === 'source' ? draft : source;
  const params = useMemo(() => (showingPreview && !diagram ? findParams(source) : []), [showingPreview, diagram, source]);
  const frame = useHeldPage(source, showingPreview && !diagram);
  const pre = useRef<HTMLPreElement>(null);
  // A box still streaming stays plain: it is coloured once, when its code is whole.
  const coloured = useHighlighted(pre, lang, text, !open && !editing && !showingPreview);

  return (
    <div className={`codebox${open ? ' codebox--open' : ''}`}>
      <div className="codebox__head">
        <span className="codebox__lang">{lang || '代码'}</span>
        <span className="codebox__actions">
          {previewable && (
            <button onClick={() => setMode(mode === 'preview' ? 'source' : 'preview')}>{mode === 'preview' ? '源码' : '预览'}</button>
          )}
          <button onClick={() => void copyText(text).then((ok) => ok && setCopied(true))}>{copied ? '已复制' : '复制'}</button>
          <button
            onClick={() => {
              if (editing) setSource(draft);
              setEditing(!editing);
            }}
          >
            {editing ? '完成' : '编辑'}
          </button>
          <button onClick={() => void saveAs(defaultSaveName(lang), { kind: 'text', text })}>保存</button>
        </span>
      </div>
      {editing ? (
        <textarea
          className="codebox__editor"
          value={draft}
          spellCheck={false}
          rows={Math.min(MAX_EDIT_ROWS, draft.split('\n').length)}
          onChange={(e) => setDraft(e.target.value)}
        />
      ) : showingPreview && diagram ? (
        <MermaidFrame code={source} />
      ) : showingPreview ? (
        <>
          <iframe
            className="codebox__frame"
            title={lang}
            sandbox="allow-scripts"
            src={frame?.src ?? 'about:blank'}
            srcDoc={frame?.srcDoc}
          />
          {params.length > 0 && (
            <div className="codebox__params">
              <div className="codebox__params-title">可调参数</div>
              {params.map((p) => (
                <label key={`${p.kind}:${p.name}:${p.ordinal}`} className="codebox__param">
                  <span>{p.name}</span>
                  <input
                    className="field"
                    value={p.kind === 'value' ? p.value.replace(/&quot;/g, '"') : p.value}
                    onChange={(e) => setSource((s) => setParam(s, p, e.target.value))}
                  />
                </label>
              ))}
            </div>
          )}
        </>
      ) : (
        <pre className="codebox__pre" ref={pre}>
          {coloured === null ? <code>{text}</code> : <code className="hljs" dangerouslySetInnerHTML={{ __html: coloured }} />}
        </pre>
      )}
    </div>
  );
}
