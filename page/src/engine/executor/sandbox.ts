// The sandbox check for a path a tool is about to write. The text alone is not enough: a link
// inside the workspace can point anywhere, so the check is made again on where the write really
// lands, as the Host resolves it, against the folders the allowed places really are.
import { fs } from '../../host/hostBridge';
import type { Exec } from './context';
import { checkSandbox } from './paths';

async function realFolder(path: string): Promise<string> {
  return path ? fs.realPath(path).catch(() => '') : '';
}

/** Throws the sandbox text when the sandbox is on and `path` (absolute) leads outside. */
export async function checkSandboxReal(exec: Exec, path: string): Promise<void> {
  const { settings, workspace } = exec.ctx;
  if (!settings.sandbox) return;
  const root = await exec.root();
  checkSandbox(path, true, workspace, root, exec.platform);
  const [target, realWorkspace, realRoot] = await Promise.all([fs.realPath(path), realFolder(workspace), realFolder(root)]);
  checkSandbox(target, true, realWorkspace, realRoot, exec.platform);
}
