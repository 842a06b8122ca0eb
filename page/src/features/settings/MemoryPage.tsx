// "记忆": the memory window with the manual list, the automatic round counter and cloud sync.
import { useCallback, useEffect, useState } from 'react';
import { useEngine } from '../../ui/store';
import type { ManualEntry } from '../../engine';
import { Card, Field, FloatingWindow, Switch } from '../../ui/controls';

function when(ms: number): string {
  return new Date(ms).toLocaleString('zh-CN', { hour12: false });
}

function ManualRow({ entry, onChanged }: { entry: ManualEntry; onChanged: () => void }) {
  const memory = useEngine().memory;
  const [editing, setEditing] = useState<string | null>(null);
  const save = () => {
    if (editing === null || !editing.trim()) return;
    memory.updateManual(entry.id, editing);
    setEditing(null);
    onChanged();
  };
  return (
    <div className="memo">
      {editing === null ? (
        <>
          <p className="memo__text">{entry.text}</p>
          <div className="memo__foot">
            <span className="memo__time">{when(entry.at)}</span>
            <button type="button" className="btn btn--sm btn--ghost" onClick={() => setEditing(entry.text)}>
              编辑
            </button>
            <button
              type="button"
              className="btn btn--sm btn--ghost btn--danger"
              onClick={() => {
                memory.deleteManual(entry.id);
                onChanged();
              }}
            >
              删除
            </button>
          </div>
        </>
      ) : (
        <>
          <textarea
            className="field set-textarea"
            rows={3}
            autoFocus
            value={editing}
            onChange={(e) => setEditing(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
                e.preventDefault();
                save();
              }
            }}
          />
          <div className="memo__foot">
            <button type="button" className="btn btn--sm btn--primary" disabled={!editing.trim()} onClick={save}>
              保存
            </button>
            <button type="button" className="btn btn--sm" onClick={() => setEditing(null)}>
              取消
            </button>
          </div>
        </>
      )}
    </div>
  );
}

function MemoryWindow({ onClose }: { onClose: () => void }) {
  const memory = useEngine().memory;
  const [entries, setEntries] = useState<ManualEntry[]>(() => memory.manualEntries());
  const [round, setRound] = useState(() => memory.currentRound());
  const [draft, setDraft] = useState('');
  const [manual, setManual] = useState(() => memory.manualState());
  const refresh = useCallback(() => {
    setEntries(memory.manualEntries());
    setRound(memory.currentRound());
    setManual(memory.manualState());
  }, [memory]);
  useEffect(() => {
    void Promise.all([memory.loadRounds(), memory.loadManual()]).then(refresh);
    return memory.subscribeManual(refresh);
  }, [memory, refresh]);
  const add = () => {
    if (!draft.trim()) return;
    memory.addManual(draft);
    setDraft('');
    refresh();
  };
  return (
    <FloatingWindow title="记忆配置" width={880} height={660} onClose={onClose}>
      <div className="memory-window">
        <p className="set-note">手动记忆会注入每一次请求，优先于自动召回。当前自动记录轮次：#{round}</p>
        {manual.status === 'failed' && (
          <div className="memory-alert" role="alert">
            <div>
              <strong>手动记忆读取失败</strong>
              <p>
                {manual.error}。为避免覆盖已保存的记忆，{manual.unsaved ? '新添加的内容暂存在本次运行中，' : ''}
                读取成功后再一并保存。
              </p>
            </div>
            <button type="button" className="btn btn--sm" onClick={() => void memory.loadManual().then(refresh)}>
              重新读取
            </button>
          </div>
        )}
        <div className="memory-add">
          <textarea
            className="field set-textarea"
            rows={3}
            value={draft}
            placeholder="写下希望 Agent 长期记住的内容（Enter 添加，Shift+Enter 换行）"
            onChange={(e) => setDraft(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
                e.preventDefault();
                add();
              }
            }}
          />
          <button type="button" className="btn btn--primary" disabled={!draft.trim()} onClick={add}>
            添加
          </button>
        </div>
        <div className="memory-list">
          {entries.length === 0 ? (
            <p className="set-empty">还没有手动记忆。AI 自动记录见「数据与统计 → 隐私」。</p>
          ) : (
            entries.map((e) => <ManualRow key={e.id} entry={e} onChanged={refresh} />)
          )}
        </div>
        <Field label="记忆云同步" desc="此版本不同步：记忆只保存在这台电脑上">
          <Switch label="记忆云同步" on={false} disabled />
        </Field>
      </div>
    </FloatingWindow>
  );
}

export function MemoryPage() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <Card
        title="记忆配置"
        desc="手动记忆、自动记忆与召回策略——在独立窗口中集中查看与编辑。"
        action={
          <button type="button" className="btn btn--primary" onClick={() => setOpen(true)}>
            打开记忆配置窗口
          </button>
        }
      />
      {open && <MemoryWindow onClose={() => setOpen(false)} />}
    </>
  );
}
