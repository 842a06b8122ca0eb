// How much of the web view's local storage the saved state takes, against the limit, and the
// conversations that take the most: the user sees the ceiling coming and can make room.
import { useEffect, useMemo, useState } from 'react';
import { usePersistence, useSnapshotHealth } from '../../ui/persistence/persistence';
import { compactConversation, formatBytes, storageLimitBytes, storedBytes } from '../../ui/persistence/snapshotWriter';
import { STATE_KEY } from '../../ui/storage';
import { useEngine, useStore } from '../../ui/store';
import { toast } from '../../ui/windowEvents';
import { backupSave, historyInfo, inHost, type HistoryInfo } from '../../host/hostBridge';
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
      <span className="storage-row__title" title={conv.title}>
        {conv.title || '未命名会话'}
      </span>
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

/** The conversations that take the most room, largest first. */
function useLargest(conversations: Conversation[], size: (c: Conversation) => number) {
  return useMemo(
    () =>
      conversations
        .map((conv) => ({ conv, bytes: size(conv) }))
        .sort((a, b) => b.bytes - a.bytes)
        .slice(0, LARGEST),
    [conversations, size],
  );
}

const fullSize = (c: Conversation) => new Blob([JSON.stringify(c)]).size;

/** The history store in the data folder: its size on disk, with no ceiling but the disk's. */
function HistoryMeter() {
  const { state } = useStore();
  const health = useSnapshotHealth();
  const [info, setInfo] = useState<HistoryInfo | null>(null);
  const [error, setError] = useState<string | null>(null);
  // Asked again after each write (the health changes) and when conversations change.
  useEffect(() => {
    let live = true;
    historyInfo().then(
      (i) => live && (setInfo(i), setError(null)),
      (e: Error) => live && setError(e.message),
    );
    return () => {
      live = false;
    };
  }, [health, state.conversations]);
  const largest = useLargest(state.conversations, fullSize);
  return (
    <Card
      title="本地存储用量"
      desc="对话、设置与任务保存在程序数据目录的历史数据库中，窗口与浏览器模式共用；除磁盘空间外没有上限，可归档或删除较大的旧会话。"
    >
      <div className={`storage-meter storage-meter--${health.failure ? 'full' : 'ok'}`} aria-label="本地存储用量">
        <div className="storage-meter__figures">
          <span className="storage-meter__used">{info ? formatBytes(info.bytes) : '…'}</span>
          <span className="storage-meter__limit">历史数据库</span>
          {info && (
            <span className="storage-meter__share">
              {info.conversations} 个会话 · {info.messages} 条消息
            </span>
          )}
        </div>
        {error ? (
          <p className="storage-meter__warn">无法读取历史数据库的大小：{error}</p>
        ) : health.failure ? (
          <p className="storage-meter__warn">{health.failure}。最近的更改尚未保存。</p>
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

const snapshotSize = (c: Conversation) => storedBytes(JSON.stringify(compactConversation(c)));

export function StorageMeter() {
  const persistence = usePersistence();
  return persistence?.keepsHistory() ? <HistoryMeter /> : <SnapshotMeter />;
}

function SnapshotMeter() {
  const { state } = useStore();
  const health = useSnapshotHealth();
  const limit = storageLimitBytes();
  // Measured again after each write (the health changes) and when conversations change.
  const usage = useMemo(measure, [health, state.conversations]);
  const largest = useLargest(state.conversations, snapshotSize);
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
          <span
            className="storage-meter__part storage-meter__part--snapshot"
            style={{ width: `${(Math.min(usage.snapshot, limit) / limit) * 100}%` }}
          />
          <span
            className="storage-meter__part storage-meter__part--other"
            style={{ width: `${(Math.min(usage.other, limit) / limit) * 100}%` }}
          />
        </div>
        <div className="storage-meter__legend">
          <span>
            <i className="storage-meter__dot storage-meter__dot--snapshot" />
            对话与设置 {formatBytes(usage.snapshot)}
          </span>
          <span>
            <i className="storage-meter__dot storage-meter__dot--other" />
            其他 {formatBytes(usage.other)}
          </span>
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
