// The command palette: type to filter, arrows to choose, Enter to run.
import { Fragment, useEffect, useMemo, useRef, useState } from 'react';
import { useStore } from '../ui/store';
import { filterCommands, paletteCommands, searchNeedle, type PaletteCommand } from './palette';
import { historySearch, inHost, type HistorySearchHit } from '../host/hostBridge';
import { Icon } from '../ui/icons';

const FOCUS_DELAY_MS = 10;
const SEARCH_DELAY_MS = 120;
const SEARCH_LIMIT = 60;

/** What the program's search over the whole history answers for `needle`; null until it has. */
function useHistorySearch(needle: string): HistorySearchHit[] | null {
  const [found, setFound] = useState<{ needle: string; hits: HistorySearchHit[] } | null>(null);
  useEffect(() => {
    if (!inHost || !needle) return;
    let live = true;
    const t = setTimeout(() => {
      historySearch(needle, SEARCH_LIMIT).then(
        (hits) => live && setFound({ needle, hits }),
        () => {},
      );
    }, SEARCH_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(t);
    };
  }, [needle]);
  return found && found.needle === needle ? found.hits : null;
}

export function CommandPalette() {
  const { state, dispatch } = useStore();
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const field = useRef<HTMLInputElement>(null);
  const commands = useMemo(() => paletteCommands(state), [state.settings.executionMode, state.conversations]); // eslint-disable-line react-hooks/exhaustive-deps
  const found = useHistorySearch(searchNeedle(query));
  const shown = filterCommands(commands, query, state.conversations, found);

  useEffect(() => {
    const t = setTimeout(() => field.current?.focus(), FOCUS_DELAY_MS);
    return () => clearTimeout(t);
  }, []);
  useEffect(() => setSelected(0), [query]);

  const close = () => dispatch({ type: 'set_palette', open: false });
  const runCommand = (c: PaletteCommand | undefined) => {
    if (!c) return;
    if (c.query !== undefined) {
      setQuery(c.query);
      field.current?.focus();
      return;
    }
    for (const action of c.action ? [c.action].flat() : []) dispatch(action);
    close();
    c.run?.();
  };

  return (
    <div className="overlay overlay--top" onPointerDown={(e) => e.target === e.currentTarget && close()}>
      <div className="dialog palette" role="dialog" aria-label="命令面板">
        <div className="palette__search">
          <input
            ref={field}
            value={query}
            placeholder="搜索或执行命令…"
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'ArrowDown') {
                e.preventDefault();
                setSelected((s) => Math.min(shown.length - 1, s + 1));
              } else if (e.key === 'ArrowUp') {
                e.preventDefault();
                setSelected((s) => Math.max(0, s - 1));
              } else if (e.key === 'Enter') {
                e.preventDefault();
                runCommand(shown[selected]);
              } else if (e.key === 'Escape') {
                e.preventDefault();
                close();
              }
            }}
          />
          <span className="kbd">ESC</span>
          <button className="icon-btn" title="关闭" onClick={close}>
            <Icon.close size={14} />
          </button>
        </div>
        <div className="palette__list" role="listbox">
          {shown.length === 0 && <div className="palette__empty">无匹配结果</div>}
          {shown.map((c, i) => (
            <Fragment key={c.id}>
              {(i === 0 || shown[i - 1].group !== c.group) && <div className="palette__group">{c.group}</div>}
              <button
                role="option"
                aria-selected={i === selected}
                className={`palette__item${i === selected ? ' palette__item--on' : ''}`}
                onPointerMove={() => setSelected(i)}
                onClick={() => runCommand(c)}
              >
                <span>{c.label}</span>
                {c.excerpt && <span className="palette__excerpt">{c.excerpt}</span>}
                {c.hint && <span className="kbd">{c.hint}</span>}
              </button>
            </Fragment>
          ))}
        </div>
      </div>
    </div>
  );
}
