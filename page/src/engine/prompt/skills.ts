// Skills: Markdown files in the working root's "skills" folder, loaded once per turn.
import { fs, smartRoot } from '../../host/hostBridge';
import { joinPath } from '../executor/paths';

export interface Skill {
  name: string;
  body: string;
}

const MAX_SKILLS = 12;
const MAX_TOTAL_BODY = 8000;
const READ_LIMIT = 65536;
const BODY_LIMIT = 2000;

function skillName(text: string, fileName: string): string {
  for (const line of text.split('\n')) {
    if (line.startsWith('#')) return line.replace(/^#+/, '').trim();
  }
  return fileName.replace(/\.md$/i, '');
}

export async function loadSkills(): Promise<Skill[]> {
  try {
    const root = await smartRoot();
    if (!root) return [];
    const folder = joinPath(root, 'skills');
    const entries = await fs.list(folder).catch(() => []);
    const skills: Skill[] = [];
    let total = 0;
    for (const entry of entries) {
      if (skills.length >= MAX_SKILLS || total > MAX_TOTAL_BODY) break;
      if (entry.is_dir === true || typeof entry.name !== 'string' || !/\.md$/i.test(entry.name)) continue;
      const text = await fs.read(joinPath(folder, entry.name), READ_LIMIT).catch(() => '');
      if (!text.trim()) continue;
      const body = text.slice(0, BODY_LIMIT);
      skills.push({ name: skillName(text, entry.name), body });
      total += body.length;
    }
    return skills;
  } catch {
    return [];
  }
}

export function skillsBlock(skills: Skill[]): string {
  if (skills.length === 0) return '';
  return `已装载技能（执行相关任务时优先遵循）：\n${skills.map((s) => `◆ ${s.name}\n${s.body}`).join('\n\n')}`;
}
