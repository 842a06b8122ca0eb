// How much of the web view's local storage the saved state takes, against the limit, and the
// conversations that take the most: the user sees the ceiling coming and can make room.
import { useMemo, useState } from 'react';
import { useSnapshotHealth } from '../../ui/persistence/persistence';
import { compactConversation, formatBytes, storageLimitBytes, storedBytes } from '../../ui/persistence/snapshotWriter';
import { STATE_KEY } from '../../ui/storage';
import { useEngine, useStore } from '../../ui/store';
import { toast } from '../../ui/windowEvents';
import { backupSave, inHost } from '../../host/hostBridge';
import type { Conversation } from '../../engine';
import { Card } from '../../ui/controls';

const LARGEST = 5;
const NEAR_LIMIT = 0.8;

interface Usage {
  snapshot: number;
  other: number;
}

function measure(): Usage {
  let snapshot = 0;
  let other = 0;
  try {
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i);
      if (key === null) continue;
      const bytes = storedBytes(key) + storedBytes(localStorage.getItem(key) ?? '');
      if (key === STATE_KEY) snapshot = bytes;
      else other += bytes;
    }
  } catch {
    // Storage that cannot be read counts as empty.
  }
  return { snapshot, other };
}

function ConversationRow({ conv, bytes }: { conv: Conversation; bytes: number }) {
  const { dispatch } = useStore();
  const engine = useEngine();
  const [confirm, setConfirm] = useState(false);
  const archive = async () => {
    try {
      const name = `quvera-conversation-${conv.id.replace(/[^A-Za-z0-9_-]/g, '_')}.json`;
      const path = await backupSave(name, JSON.stringify(conv, null, 2));
      engine.deleteConversation(dispatch, conv.id);
      toast(`会话已归档到文件：${path}`);
    } catch (e) {
      toast(`归档失败：${e instanceof Error ? e.message : String(e)}`);
    }
  };
  return (
    <div className="storage-row">
      <span className="storage-row__title" title={conv.title}>{conv.title || '未命名会话'}</span>
      <span className="storage-row__size">{formatBytes(bytes)}</span>
      {inHost && (
        <button type="button" className="btn btn--sm btn--ghost" onClick={() => void archive()}>
          归档到文件
        </button>
      )}
      {confirm ? (
        <button type="button" className="btn btn--sm btn--danger" onClick={() => engine.deleteConversation(dispatch, conv.id)}>
          确认删除
        </button>
      ) : (
        <button type="button" className="btn btn--sm btn--ghost" onClick={() => setConfirm(true)}>
          删除
        </button>
      )}
    </div>
  );
}

export function StorageMeter() {
  const { state } = useStore();
  const health = useSnapshotHealth();
  const limit = storageLimitBytes();
  // Measured again after each write (the health changes) and when conversations change.
  const usage = useMemo(measure, [health, state.conversations]);
  const largest = useMemo(
    () =>
      state.conversations
        .map((conv) => ({ conv, bytes: storedBytes(JSON.stringify(compactConversation(conv))) }))
        .sort((a, b) => b.bytes - a.bytes)
        .slice(0, LARGEST),
    [state.conversations],
  );
  const used = usage.snapshot + usage.other;
  const share = Math.min(1, used / limit);
  const level = health.failure ? 'full' : share >= NEAR_LIMIT ? 'near' : 'ok';
  return (
    <Card title="本地存储用量" desc="对话、设置与任务都保存在本机的网页存储中；接近上限时请归档或删除较大的旧会话。">
      <div className={`storage-meter storage-meter--${level}`} aria-label="本地存储用量">
        <div className="storage-meter__figures">
          <span className="storage-meter__used">{formatBytes(used)}</span>
          <span className="storage-meter__limit">/ 上限约 {formatBytes(limit)}</span>
          <span className="storage-meter__share">{Math.round(share * 100)}%</span>
        </div>
        <div className="storage-meter__bar" role="meter" aria-valuemin={0} aria-valuemax={limit} aria-valuenow={used}>
          <span className="storage-meter__part storage-meter__part--snapshot" style={{ width: `${(Math.min(usage.snapshot, limit) / limit) * 100}%` }} />
          <span className="storage-meter__part storage-meter__part--other" style={{ width: `${(Math.min(usage.other, limit) / limit) * 100}%` }} />
        </div>
        <div className="storage-meter__legend">
          <span><i className="storage-meter__dot storage-meter__dot--snapshot" />对话与设置 {formatBytes(usage.snapshot)}</span>
          <span><i className="storage-meter__dot storage-meter__dot--other" />其他 {formatBytes(usage.other)}</span>
        </div>
        {health.failure ? (
          <p className="storage-meter__warn">{health.failure}。最近的更改尚未保存。</p>
        ) : level === 'near' ? (
          <p className="storage-meter__warn">已接近上限，建议归档或删除较大的旧会话。</p>
        ) : null}
      </div>
      {largest.length > 0 && (
        <div className="storage-list">
          <div className="storage-list__head">占用最多的会话</div>
          {largest.map(({ conv, bytes }) => (
            <ConversationRow key={conv.id} conv={conv} bytes={bytes} />
          ))}
        </div>
      )}
    </Card>
  );
}
