// Wine prefixes set up as a user's Windows: a Chinese one (code page 936, a user named 张三) and
// an English one (ANSI 1252, OEM 437). Kept under the Windows build tree and reused, since setting
// one up takes a while. Wine 8 takes a process's code pages from the Unix locale it starts in, not
// from the prefix's registry (which it writes from that locale), so each prefix comes with the
// environment every program in it must be started with, and a locale compiled for it.
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { repoRoot, windowsBuildDir } from './serve.mjs';

const root = join(windowsBuildDir, 'wine-prefixes');
const wineRun = join(repoRoot, 'scripts', 'wine-run.sh');

export const prefixes = {
  cp936: { locale: 'zh_CN', user: '张三', acp: '936', oemcp: '936', lcid: '00000804' },
  cp437: { locale: 'en_US', user: 'quvera', acp: '1252', oemcp: '437', lcid: '00000409' },
};

function run(command, args, env, timeout) {
  const r = spawnSync(command, args, { env: { ...process.env, ...env }, encoding: 'utf8', timeout });
  if (r.status !== 0) throw new Error(`${command} ${args.join(' ')}: ${r.error ?? ''} ${r.stderr}`);
  return r.stdout;
}

function registryValue(file, name) {
  const m = new RegExp(`^"${name}"="([^"]*)"`, 'm').exec(readFileSync(file, 'utf8'));
  return m?.[1];
}

/**
 * The prefix `name` of `prefixes`, set up on first use: its folder and the environment for
 * scripts/wine-run.sh. Throws when Wine did not make it what it should be.
 */
export function winePrefix(name) {
  const want = prefixes[name];
  const locales = join(root, 'locales');
  const localeName = `${want.locale}.UTF-8`;
  if (!existsSync(join(locales, localeName, 'LC_CTYPE'))) {
    mkdirSync(locales, { recursive: true });
    run('localedef', ['-i', want.locale, '-f', 'UTF-8', join(locales, localeName)], {}, 60_000);
  }
  const dir = join(root, name);
  const env = {
    QUVERA_WINEPREFIX: dir,
    LOCPATH: locales,
    LANG: localeName,
    LC_ALL: localeName,
    USER: want.user,
    LOGNAME: want.user,
  };
  if (!existsSync(join(dir, 'system.reg'))) {
    mkdirSync(dir, { recursive: true });
    run(wineRun, ['cmd', '/c', 'exit'], env, 180_000);
    // The user's own settings as a Windows of that language has them.
    run(wineRun, ['reg', 'add', 'HKCU\\Control Panel\\International', '/v', 'Locale', '/d', want.lcid, '/f'], env, 60_000);
    run('wineserver', ['-w'], { WINEPREFIX: dir }, 60_000);
  }
  const system = join(dir, 'system.reg');
  for (const [value, expected] of [
    ['ACP', want.acp],
    ['OEMCP', want.oemcp],
  ]) {
    const found = registryValue(system, value);
    if (found !== expected) throw new Error(`${name}: ${value} is ${found}, not ${expected}`);
  }
  if (!existsSync(join(dir, 'drive_c', 'users', want.user))) throw new Error(`${name}: no profile for ${want.user}`);
  return { dir, env, user: want.user, drive: (p) => join(dir, 'drive_c', ...p.replace(/^C:\\/i, '').split('\\')) };
}
