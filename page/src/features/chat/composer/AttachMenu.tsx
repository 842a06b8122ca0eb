// The attachment menu: files, pictures, a folder, a bound project or the newest terminal run.
import { useEffect, useRef, useState } from 'react';
import { fileMeta, loadProjects, pickDirectory, pickFiles, pickImages, recentShellSessions } from '../../../host/hostBridge';
import { toast } from '../../../ui/windowEvents';
import { Icon } from '../../../ui/icons';
import type { Attachment } from './attachments';

interface Project {
  name: string;
  path: string;
}

function lastComponent(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

async function existing(paths: string[] | null): Promise<Attachment[]> {
  if (!paths?.length) return [];
  try {
    return (await fileMeta(paths)).filter((f) => f.exists);
  } catch {
    return [];
  }
}

export function AttachMenu({ add }: { add: (entries: Attachment[]) => number }) {
  const [open, setOpen] = useState(false);
  const [projects, setProjects] = useState<Project[] | null>(null);
  const ref = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open && !projects) return;
    const onDown = (e: PointerEvent) => {
      if (!ref.current?.contains(e.target as Node)) {
        setOpen(false);
        setProjects(null);
      }
    };
    window.addEventListener('pointerdown', onDown, true);
    return () => window.removeEventListener('pointerdown', onDown, true);
  }, [open, projects]);

  const run = (fn: () => Promise<void> | void) => () => {
    setOpen(false);
    void fn();
  };
  const attachProject = (p: Project) => {
    add([{ path: p.path, name: `项目·${p.name}`, size: 0, exists: true }]);
    setProjects(null);
    toast(`已附加项目：${p.name}`);
  };

  const entries: [string, string, () => Promise<void> | void][] = [
    ['文件', `≤8个 · 500MB内 · 可直接拖入窗口`, async () => void add(await existing(await pickFiles()))],
    [
      '图片',
      'PNG/JPG/WebP/GIF/SVG',
      async () => {
        const found = await existing(await pickImages());
        if (!found.length) return;
        add(found);
        toast(`已附加 ${found.length} 张图片`);
      },
    ],
    [
      '文件夹',
      '整个目录交给 Agent 处理',
      async () => {
        const dir = await pickDirectory('选择要附加的文件夹');
        if (!dir) return;
        add([{ path: dir, name: lastComponent(dir), size: 0, exists: true }]);
        toast(`已附加文件夹：${dir}`);
      },
    ],
    [
      '项目',
      '已绑定的工作区项目',
      () => {
        const list = loadProjects<Project>().filter((p) => p && typeof p.path === 'string');
        if (!list.length) toast('还没有绑定的项目，先到「项目」页添加工作区文件夹');
        else if (list.length === 1) attachProject(list[0]);
        else setProjects(list);
      },
    ],
    [
      '终端会话',
      '最近的命令执行上下文',
      () => {
        const newest = recentShellSessions()[0];
        if (!newest) {
          toast('当前没有可附加的终端会话（Agent 运行命令后会出现在这里）');
          return;
        }
        add([{ path: newest.command, name: `终端会话 #${newest.shellId}`, size: 0, exists: true }]);
        toast(`已附加终端会话 #${newest.shellId}，Agent 可读取其命令上下文`);
      },
    ],
  ];

  return (
    <div className="attach" ref={ref}>
      <button className={`icon-btn${open ? ' icon-btn--on' : ''}`} title="添加附件" onClick={() => setOpen(!open)}>
        <Icon.clip size={16} />
      </button>
      {open && (
        <div className="dropdown__list dropdown__list--up attach__menu" role="menu">
          {entries.map(([label, note, fn]) => (
            <button key={label} className="menu-item" role="menuitem" onClick={run(fn)}>
              <span className="menu-item__label">{label}</span>
              <span className="menu-item__note">{note}</span>
            </button>
          ))}
        </div>
      )}
      {projects && (
        <div className="dropdown__list dropdown__list--up attach__menu" role="menu">
          {projects.map((p) => (
            <button key={p.path} className="menu-item" role="menuitem" onClick={() => attachProject(p)}>
              <span className="menu-item__label">{p.name}</span>
              <span className="menu-item__note mono">{p.path}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
