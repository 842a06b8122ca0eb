// The models to pick from under the model id field: the endpoint's own list once fetched, the
// preset's list before that. Typing filters them; a typed id that is not listed still works.
import type { ModelList } from './useModelList';

const SHOWN = 12;

export function ModelPicks(props: { list: ModelList; fallback: readonly string[]; value: string; onPick: (id: string) => void }) {
  const { list, fallback, value } = props;
  const fetched = list.state === 'ok' ? list.models : null;
  const all = fetched ?? fallback;
  const typed = value.trim().toLowerCase();
  const filtered = !typed || all.some((m) => m.toLowerCase() === typed) ? all : all.filter((m) => m.toLowerCase().includes(typed));
  const shown = filtered.slice(0, SHOWN);
  const source =
    list.state === 'loading'
      ? '正在从端点获取模型列表…'
      : list.state === 'failed'
        ? `未能获取模型列表（${list.reason}），仍可直接填写模型 ID`
        : fetched
          ? `端点提供 ${fetched.length} 个模型`
          : all.length > 0
            ? '常用模型 · 填入 Key 后从端点获取完整列表'
            : '';
  if (!source && shown.length === 0) return null;
  return (
    <div className="model-picks">
      <div className={`model-picks__source${list.state === 'failed' ? ' model-picks__source--bad' : ''}`} role="status">{source}</div>
      {shown.length > 0 && (
        <div className="model-picks__list" role="listbox" aria-label="可用模型">
          {shown.map((id) => (
            <button
              key={id}
              type="button"
              role="option"
              aria-selected={id === value}
              className={`model-pick${id === value ? ' on' : ''}`}
              onClick={() => props.onPick(id)}
            >
              {id}
            </button>
          ))}
          {filtered.length > shown.length && <span className="model-picks__more">另有 {filtered.length - shown.length} 个，输入以筛选</span>}
        </div>
      )}
    </div>
  );
}
