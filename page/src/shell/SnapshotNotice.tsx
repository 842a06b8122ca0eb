// The lasting notices about the saved state: a snapshot the storage refused (the newest changes
// live only in this run until room is made) and a snapshot that had to be repaired at start.
import { revealPath } from '../host/hostBridge';
import { useMigrationReport, useRepairReport, usePersistence, useSnapshotHealth } from '../ui/persistence/persistence';
import { useStore } from '../ui/store';
import { openSettings } from '../ui/windowEvents';

function RepairNotice() {
  const report = useRepairReport();
  const persistence = usePersistence();
  if (!report) return null;
  const shown = report.problems.slice(0, 3).join('；');
  const more = report.problems.length > 3 ? `等 ${report.problems.length} 项` : '';
  return (
    <div className="save-notice" role="status" aria-label="数据修复">
      <span className="save-notice__mark">i</span>
      <div className="save-notice__body">
        <strong>保存的数据有部分无法读取，其余内容已恢复</strong>
        <span>
          {shown}
          {more}。
        </span>
        {report.savedTo ? (
          <span>
            修复前的原始数据已另存为 <code className="save-notice__path">{report.savedTo}</code>
          </span>
        ) : report.saveError ? (
          <span>原始数据未能另存（{report.saveError}），修复后的数据将覆盖它。</span>
        ) : (
          <span>正在另存修复前的原始数据…</span>
        )}
      </div>
      <div className="save-notice__actions">
        {report.savedTo && (
          <button type="button" className="btn btn--sm" onClick={() => void revealPath(report.savedTo!).catch(() => {})}>
            打开所在位置
          </button>
        )}
        <button type="button" className="btn btn--sm btn--ghost" onClick={() => persistence?.dismissReport()}>
          知道了
        </button>
      </div>
    </div>
  );
}

function MigrationNotice() {
  const report = useMigrationReport();
  const persistence = usePersistence();
  if (!report) return null;
  return (
    <div className={`save-notice${report.failure ? ' save-notice--error' : ''}`} role="status" aria-label="历史迁移">
      <span className="save-notice__mark">{report.failure ? '!' : 'i'}</span>
      <div className="save-notice__body">
        {report.failure ? (
          <>
            <strong>对话未能迁入程序的历史数据库</strong>
            <span>{report.failure}。本次仍使用网页存储中的数据，下次启动时会再试。</span>
          </>
        ) : (
          <>
            <strong>对话已迁入程序的历史数据库</strong>
            <span>已导入 {report.conversations} 个会话；窗口与浏览器模式从此共用同一份历史。</span>
          </>
        )}
        {report.savedTo && (
          <span>
            原来的网页存储数据已另存为 <code className="save-notice__path">{report.savedTo}</code>
          </span>
        )}
      </div>
      <div className="save-notice__actions">
        <button type="button" className="btn btn--sm btn--ghost" onClick={() => persistence?.dismissMigration()}>
          知道了
        </button>
      </div>
    </div>
  );
}

function SaveFailureNotice() {
  const health = useSnapshotHealth();
  const { dispatch } = useStore();
  if (!health.failure) return null;
  return (
    <div className="save-notice save-notice--error" role="alert" aria-label="保存失败">
      <span className="save-notice__mark">!</span>
      <div className="save-notice__body">
        <strong>最近的对话与设置暂未保存</strong>
        <span>{health.failure}。上一次成功保存的内容仍在；归档或删除较大的旧会话腾出空间后，会自动重新保存。</span>
      </div>
      <div className="save-notice__actions">
        <button type="button" className="btn btn--sm btn--primary" onClick={() => openSettings(dispatch, 'privacy')}>
          清理存储空间
        </button>
      </div>
    </div>
  );
}

export function SnapshotNotices() {
  return (
    <>
      <SaveFailureNotice />
      <MigrationNotice />
      <RepairNotice />
    </>
  );
}
