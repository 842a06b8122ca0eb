// "Save as" for code boxes and produced files: never overwrites, picks the first free variant.
import { copyFile, fs, inHost } from '../../host/hostBridge';
import { getShell } from '../../host/shell';
import { toast } from '../../ui/windowEvents';

/** The chosen path with "-N" before its last "." (or at the end when the name has none). */
export function variantPath(path: string, n: number): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1;
  const name = path.slice(cut);
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return `${path}-${n}`;
  return `${path.slice(0, cut + dot)}-${n}${name.slice(dot)}`;
}

/** The first candidate that cannot be read: the chosen path, then its variants 2 to 99. */
export async function freePath(chosen: string, readable: (path: string) => Promise<boolean>): Promise<string> {
  let candidate = chosen;
  for (let n = 2; n <= 99; n++) {
    if (!(await readable(candidate))) return candidate;
    candidate = variantPath(chosen, n);
  }
  return candidate;
}

async function canRead(path: string): Promise<boolean> {
  try {
    await fs.read(path, 1);
    return true;
  } catch {
    return false;
  }
}

export type SaveSource = { kind: 'text'; text: string } | { kind: 'file'; path: string };

export async function saveAs(defaultName: string, source: SaveSource): Promise<void> {
  const shell = getShell();
  if (!inHost || !shell) {
    toast(source.kind === 'text' ? '预览环境不支持另存为' : '预览环境不支持保存');
    return;
  }
  try {
    const chosen = await shell.dialog.save({ defaultPath: defaultName });
    if (!chosen) return;
    const target = await freePath(chosen, canRead);
    if (source.kind === 'text') await fs.write(target, source.text);
    else await copyFile(source.path, target);
    toast(`已保存：${target}`);
  } catch (e) {
    toast(`保存失败：${e instanceof Error ? e.message : String(e)}`);
  }
}
