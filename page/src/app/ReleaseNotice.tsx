// What's new in this version, shown once per profile, and only to a profile that ran an older one.
import { useEffect, useState } from 'react';
import { LAST_VERSION_KEY, readKey, RELEASE_NOTICE_KEY, writeKey } from '../ui/storage';
import { useAppVersion } from '../ui/useAppVersion';

const ITEMS: [string, string][] = [
  ['代码框', '回答里的代码可直接预览网页与 SVG，页面参数可在下方即时调整，也能编辑、复制和另存为。'],
  ['下载卡片', 'Agent 写出的文件以卡片展示，可一键打开所在文件夹或另存一份。'],
  ['会话管理', '会话支持置顶、归档与删除；自己的消息可以复制，也可以修改后重新发送。'],
  ['拖入文件', '把电脑里的文件直接拖进窗口，即可附加到输入框交给 Agent 处理。'],
  ['防空口承诺', '回答只说“将要去做”却没有真正执行时，Agent 会自动重新执行，不再空口答复。'],
];

/**
 * Whether the notes are news: not before the version is known, not once dismissed, and not on a
 * new install (no version ran here before), which has nothing to compare with.
 */
export function releaseNoticeDue(version: string, dismissed: boolean, lastVersion: string | null): boolean {
  if (!version || dismissed || lastVersion === null) return false;
  return lastVersion !== version;
}

export function ReleaseNotice() {
  // Read once, before this start records its own version.
  const [lastVersion] = useState(() => readKey(LAST_VERSION_KEY));
  const [dismissed, setDismissed] = useState(() => readKey(RELEASE_NOTICE_KEY) !== null);
  const version = useAppVersion();
  useEffect(() => {
    if (version) writeKey(LAST_VERSION_KEY, version);
  }, [version]);
  if (!releaseNoticeDue(version, dismissed, lastVersion)) return null;
  const dismiss = () => {
    writeKey(RELEASE_NOTICE_KEY, '1');
    setDismissed(true);
  };
  return (
    <div className="overlay overlay--notice" onPointerDown={(e) => e.target === e.currentTarget && dismiss()}>
      <div className="dialog notice" role="dialog" aria-label="版本更新">
        <span className="notice__badge">{version ? `v${version} 更新` : '版本更新'}</span>
        <h2 className="notice__title">代码框 · 下载卡片 · 会话管理全面升级</h2>
        <ul className="notice__list">
          {ITEMS.map(([head, body]) => (
            <li key={head}>
              <strong>{head}</strong>
              <span>{body}</span>
            </li>
          ))}
        </ul>
        <button className="btn btn--primary notice__go" onClick={dismiss}>
          开始使用
        </button>
      </div>
    </div>
  );
}
