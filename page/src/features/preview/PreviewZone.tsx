// The preview zone: the newest page or document the agent produced, live, with edit and save,
// and documents dropped from the computer.
import { useEffect, useRef, useState } from 'react';
import { fs, openInBrowser } from '../../host/hostBridge';
import { getShell } from '../../host/shell';
import { useStore } from '../../ui/store';
import { toast } from '../../ui/windowEvents';
import { Icon } from '../../ui/icons';
import { BLANK_PAGE, isHtmlPath, splitPath, webAddress } from './address';
import { chooseFrame, type FrameChoice } from './frameAddress';

const DROP_READ_BYTES = 4194304;
// Same-origin here is the preview origin's, never the Page's.
const FULL_SANDBOX = 'allow-scripts allow-same-origin allow-forms allow-popups allow-modals';
// Our own object address (a plain browser only) shares the Page's origin; without same-origin
// access the page still renders, but cannot reach the Page.
const OBJECT_SANDBOX = 'allow-scripts allow-forms allow-popups allow-modals';
const URL_SANDBOX = 'allow-scripts allow-same-origin allow-forms allow-popups';

// Each resolved choice gets a new number: the frame reloads even when the address is unchanged
// (an edited file served again from the same preview address).
let choiceCounter = 0;

function useFrameChoice(
  html: string | null,
  url: string | null,
  path: string | null,
  present: boolean,
): FrameChoice & { n: number } {
  const [choice, setChoice] = useState<FrameChoice & { n: number }>({
    src: 'about:blank',
    objectUrl: false,
    release: () => {},
    n: 0,
  });
  useEffect(() => {
    let cancelled = false;
    let made: FrameChoice | null = null;
    void chooseFrame(present ? { title: '', html, url, text: null, path } : null).then((c) => {
      if (cancelled) {
        c.release();
        return;
      }
      made = c;
      setChoice({ ...c, n: ++choiceCounter });
    });
    // The frame goes with the choice: what it held is given back.
    return () => {
      cancelled = true;
      made?.release();
    };
  }, [html, url, path, present]);
  return choice;
}

export function PreviewZone() {
  const { state, dispatch } = useStore();
  const preview = state.taskPreview;
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState('');
  const [dragOver, setDragOver] = useState(false);
  const zoneRef = useRef<HTMLDivElement>(null);
  const frame = useFrameChoice(preview?.html ?? null, preview?.url ?? null, preview?.path ?? null, !!preview);

  useEffect(() => {
    const shell = getShell();
    if (!shell) return;
    const inside = (p: { x: number; y: number }) => {
      const r = zoneRef.current?.getBoundingClientRect();
      return !!r && p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom;
    };
    return shell.onFileDrop((e) => {
      if (e.type === 'leave') setDragOver(false);
      else if (e.type === 'enter' || e.type === 'over') setDragOver(inside(e.position));
      else if (e.type === 'drop') {
        setDragOver(false);
        const path = e.paths[0];
        if (!path || !inside(e.position)) return;
        void fs.read(path, DROP_READ_BYTES).then(
          (content) => {
            const html = isHtmlPath(path);
            setEditing(false);
            dispatch({
              type: 'task_preview_set',
              title: splitPath(path).name || '文档',
              html: html ? content : null,
              text: html ? null : content,
              url: null,
              path,
            });
          },
          () => toast(`读取文件失败：${path}`),
        );
      }
    });
  }, [dispatch]);

  const save = async () => {
    if (!preview?.path) return;
    try {
      await fs.write(preview.path, draft);
    } catch (e) {
      toast(`保存失败：${e instanceof Error ? e.message : String(e)}`);
      return;
    }
    const html = isHtmlPath(preview.path);
    dispatch({
      type: 'task_preview_set',
      title: preview.title,
      html: html ? draft : null,
      text: html ? null : draft,
      url: null,
      path: preview.path,
    });
    setEditing(false);
    toast(`已保存：${preview.path}`);
  };

  if (!preview) {
    return (
      <div ref={zoneRef} className={`zone zone--empty${dragOver ? ' zone--drag' : ''}`}>
        <div className="zone__empty-mark"><Icon.eye size={22} /></div>
        <h3>任务展区待命</h3>
        <p>Agent 执行中生成网页/HTML/文档时，最新成果会在这里实时展示。</p>
        <p>也可以把电脑里的文档直接拖进来查看与编辑。</p>
      </div>
    );
  }

  const isText = preview.url == null && preview.text != null;
  const canEdit = !!preview.path && !preview.url && !editing;
  const blank = preview.url === BLANK_PAGE;
  return (
    <div ref={zoneRef} className={`zone${dragOver ? ' zone--drag' : ''}`}>
      <div className="zone__bar">
        {preview.url ? (
          <AddressBar key={preview.url} url={blank ? '' : preview.url} onOpen={(url) => dispatch({ type: 'task_preview_set', title: new URL(url).host, url })} />
        ) : (
          <span className="zone__title" title={preview.path ?? preview.title}>{preview.title}</span>
        )}
        {preview.url && !blank && (
          <button className="btn btn--sm" onClick={() => void openInBrowser(preview.url!).catch(() => {})}>在浏览器打开</button>
        )}
        {canEdit && (
          <button
            className="btn btn--sm"
            onClick={() => {
              setDraft(preview.text ?? preview.html ?? '');
              setEditing(true);
            }}
          >
            {isText ? '编辑' : '编辑源码'}
          </button>
        )}
        {editing && (
          <>
            <button className="btn btn--sm btn--primary" onClick={() => void save()}>保存</button>
            <button className="btn btn--sm" onClick={() => setEditing(false)}>取消</button>
          </>
        )}
        <button className="btn btn--sm btn--ghost" onClick={() => dispatch({ type: 'task_preview_clear' })}>清除</button>
      </div>
      <div className="zone__content">
        {editing ? (
          <textarea className="zone__editor" value={draft} spellCheck={false} onChange={(e) => setDraft(e.target.value)} />
        ) : blank ? (
          <div className="zone zone--empty">
            <h3>内置浏览器</h3>
            <p>在上方输入网址后按回车，网页会在这里打开。</p>
            <p>有些网站不允许被嵌入显示，这时可用「在浏览器打开」。</p>
          </div>
        ) : preview.url ? (
          <iframe className="zone__frame" title={preview.title} src={preview.url} sandbox={URL_SANDBOX} />
        ) : isText ? (
          <pre className="zone__text">{preview.text}</pre>
        ) : (
          <iframe
            key={frame.n}
            className="zone__frame"
            title={preview.title}
            src={frame.src}
            sandbox={frame.objectUrl ? OBJECT_SANDBOX : FULL_SANDBOX}
          />
        )}
      </div>
    </div>
  );
}

function AddressBar({ url, onOpen }: { url: string; onOpen: (url: string) => void }) {
  const [typed, setTyped] = useState(url);
  const [wrong, setWrong] = useState(false);
  return (
    <form
      className="zone__address"
      onSubmit={(e) => {
        e.preventDefault();
        const address = webAddress(typed);
        setWrong(!address);
        if (address) onOpen(address);
      }}
    >
      <input
        className={`zone__address-input${wrong ? ' zone__address-input--wrong' : ''}`}
        value={typed}
        autoFocus={!url}
        placeholder="输入网址，例如 example.com"
        aria-label="网址"
        aria-invalid={wrong}
        title={wrong ? '只能打开 http 或 https 网址' : url}
        spellCheck={false}
        onChange={(e) => {
          setTyped(e.target.value);
          setWrong(false);
        }}
      />
    </form>
  );
}
