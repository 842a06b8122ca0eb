// A card for a file the turn produced: where it is, and a copy elsewhere.
import { memo } from 'react';
import { revealPath } from '../../host/hostBridge';
import { toast } from '../../ui/windowEvents';
import { byteSize, type Artifact } from '../../engine';
import { Icon } from '../../ui/icons';
import { extensionOf, fileBadge } from './fileTypes';
import { saveAs } from './saveAs';

export const ArtifactCard = memo(function ArtifactCard({ artifact, streaming }: { artifact: Artifact; streaming: boolean }) {
  const badge = fileBadge(artifact.name);
  const ext = extensionOf(artifact.name);
  return (
    <div className="artifact" title={artifact.path}>
      <span className={`artifact__badge tone--${badge.tone}`}>{badge.label}</span>
      <div className="artifact__info">
        <div className="artifact__name">{artifact.name}</div>
        <div className="artifact__line">
          {ext || 'file'} · {byteSize(artifact.size)} · {streaming ? '实时保存于工作区' : '已存工作区'}
        </div>
      </div>
      <button
        className="icon-btn"
        title="打开所在文件夹（文件已实时保存，无需下载）"
        onClick={() =>
          void revealPath(artifact.path).catch((e) => toast(`打开文件夹失败：${e instanceof Error ? e.message : String(e)}`))
        }
      >
        <Icon.folder size={15} />
      </button>
      <button className="btn btn--sm" onClick={() => void saveAs(artifact.name, { kind: 'file', path: artifact.path })}>
        另存为
      </button>
    </div>
  );
});
