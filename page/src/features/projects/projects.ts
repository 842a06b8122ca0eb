// The project list in local storage: workspace folders the user has bound, unique by path.
import { loadProjects } from '../../host/hostBridge';
import { writeKey } from '../../ui/storage';

export const PROJECTS_KEY = 'quve.projects';

export interface Project {
  id: string;
  name: string;
  path: string;
  addedAt: string;
}

function valid(v: unknown): v is Project {
  const p = v as Project;
  return !!p && typeof p === 'object' && typeof p.id === 'string' && typeof p.path === 'string' && typeof p.name === 'string';
}

/** An unreadable or non-array value reads as empty. */
export function readProjects(): Project[] {
  return loadProjects<unknown>().filter(valid);
}

/** A storage failure is not reported; the view keeps its list in memory. */
export function writeProjects(list: Project[]): void {
  writeKey(PROJECTS_KEY, JSON.stringify(list));
}

/** The folder's last non-empty path component, or the whole path. */
export function folderName(path: string): string {
  const parts = path.split(/[\\/]/).filter((p) => p !== '');
  return parts[parts.length - 1] ?? path;
}

export type AddResult = { ok: true; list: Project[]; project: Project } | { ok: false; message: string };

export function addProject(list: Project[], path: string, now: number = Date.now()): AddResult {
  if (list.some((p) => p.path === path)) return { ok: false, message: '该文件夹已在项目列表中' };
  const project: Project = { id: `proj-${now}`, name: folderName(path), path, addedAt: new Date(now).toISOString() };
  return { ok: true, list: [...list, project], project };
}
