// The word lists of the answer guards, and what counts as a path on this platform.
import { platform } from '../../host/shell';

export const PROMISE_WORDS = ['马上', '立即', '这就', '补上', '现在就', '正在执行', '开始执行', '我来'];
export const ACTION_WORDS = [
  '新建', '创建', '写入', '建目录', 'mkdir', '删除', '移除', '移动', '重命名', '打开', '启动', '运行', '执行',
  '保存', '下载', '安装', '卸载', '截屏', '截图', '文件', '目录', '文件夹', '桌面',
];
export const CLAIM_WORDS = ['已写入', '已保存到', '已保存至', '已保存', '已落盘', '已生成', '已创建'];
export const FILE_WORDS = ['文件', '文件夹', '页面', '网页', '文档', '脚本'];

// The drive letter must begin a word, so that "https://" is not read as the drive "s:/".
const DRIVE_PATH = /(?:^|[^A-Za-z0-9])[A-Za-z]:[\\/]/;
// An absolute POSIX path: "/" that does not continue a word, an address or another path.
const POSIX_PATH = /(?:^|[^A-Za-z0-9._~\-/:])\/[A-Za-z0-9._~\-]/;

export function containsAny(text: string, words: readonly string[]): boolean {
  return words.some((w) => text.includes(w));
}

/** A drive path anywhere in the text; on Linux an absolute POSIX path counts the same. */
export function hasPath(text: string): boolean {
  return DRIVE_PATH.test(text) || (platform() === 'linux' && POSIX_PATH.test(text));
}

const CLAIM_PATH_WORDS = ['已写入', '已保存到', '已保存至', '已保存', '已生成', '已创建'];
const TERMINATORS = '\\s，。；）)\'"';

function claimPattern(): RegExp {
  const words = CLAIM_PATH_WORDS.join('|');
  const start = platform() === 'linux' ? '(?:[A-Za-z]:[\\\\/]|\\/(?=[A-Za-z0-9._~\\-]))' : '[A-Za-z]:[\\\\/]';
  return new RegExp(`(?:${words})[到至为：:]?\\s*(${start}[^${TERMINATORS}]*)`, 'g');
}

/** Every path that follows a claim of having written it, each once. */
export function claimedPaths(answer: string): string[] {
  const found = new Set<string>();
  for (const m of answer.matchAll(claimPattern())) found.add(m[1]);
  return Array.from(found);
}
