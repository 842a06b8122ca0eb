// The projects view: bound workspace folders, added through the folder dialog.
import { useState } from 'react';
import { toast } from '../../ui/windowEvents';
import { getShell } from '../../host/shell';
import { Icon } from '../../ui/icons';
import { addProject, readProjects, writeProjects, type Project } from './projects';
import '../views.css';

async function chooseFolder(): Promise<string | null | undefined> {
  const shell = getShell();
  if (!shell) return undefined;
  try {
    const answer = await shell.dialog.open({ directory: true, multiple: false, title: '选择工作区文件夹' });
    if (answer == null) return null;
    return Array.isArray(answer) ? (answer[0] ?? null) : answer;
  } catch {
    return undefined;
  }
}

export function ProjectsView() {
  const [list, setList] = useState<Project[]>(() => readProjects());
  const [picking, setPicking] = useState(false);
  const store = (next: Project[]) => {
    setList(next);
    writeProjects(next);
  };
  const add = async () => {
    setPicking(true);
    const path = await chooseFolder();
    setPicking(false);
    if (path === undefined) return toast('当前环境无法打开目录选择器');
    if (!path) return;
    const result = addProject(list, path);
    if (!result.ok) return toast(result.message);
    store(result.list);
    toast(`已添加工作区：${result.project.name}`);
  };
  return (
    <div className="board">
      <header className="board__head">
        <div>
          <h1>项目</h1>
          <p className="board__sub">Workspace 绑定文件夹、记忆、权限与系统提示词</p>
        </div>
      </header>
      <div className="projects">
        {list.map((p) => (
          <div className="project" key={p.id} data-project-path={p.path}>
            <span className="project__icon"><Icon.folder size={18} /></span>
            <div className="project__text">
              <div className="project__name">{p.name}</div>
              <div className="project__path mono" title={p.path}>{p.path}</div>
              <div className="project__date">{new Date(p.addedAt).toLocaleDateString('zh-CN')}</div>
            </div>
            <button type="button" className="icon-btn project__remove" title="移除项目" onClick={() => store(list.filter((x) => x.path !== p.path))}>
              <Icon.close size={14} />
            </button>
          </div>
        ))}
        <button type="button" className="project project--add" disabled={picking} onClick={() => void add()}>
          <span className="project__plus">{picking ? '…' : '+'}</span>
          <div className="project__text">
            <div className="project__name">{picking ? '正在打开目录选择器' : '添加工作区文件夹'}</div>
            {!picking && <div className="project__path">选择本地目录，Quvera 将学习项目结构并保留独立记忆</div>}
          </div>
        </button>
      </div>
    </div>
  );
}
