// Badges of produced files, and default names for saving code.

export type BadgeTone = 'blue' | 'purple' | 'red' | 'green' | 'orange' | 'gray';

const TYPES: Record<string, [string, BadgeTone]> = {
  html: ['HTML', 'blue'],
  htm: ['HTML', 'blue'],
  mp4: ['MP4', 'purple'],
  mov: ['MOV', 'purple'],
  mkv: ['MKV', 'purple'],
  mp3: ['MP3', 'purple'],
  wav: ['WAV', 'purple'],
  pdf: ['PDF', 'red'],
  doc: ['DOC', 'blue'],
  docx: ['DOC', 'blue'],
  xls: ['XLS', 'green'],
  xlsx: ['XLS', 'green'],
  ppt: ['PPT', 'orange'],
  pptx: ['PPT', 'orange'],
  zip: ['ZIP', 'orange'],
  rar: ['RAR', 'orange'],
  '7z': ['7Z', 'orange'],
  exe: ['EXE', 'gray'],
  msi: ['MSI', 'gray'],
  png: ['PNG', 'green'],
  jpg: ['JPG', 'green'],
  jpeg: ['JPG', 'green'],
  gif: ['GIF', 'green'],
  txt: ['TXT', 'gray'],
  md: ['MD', 'gray'],
  json: ['JSON', 'orange'],
  csv: ['CSV', 'green'],
};

/** The extension after the last ".", or "" when the name has none. */
export function extensionOf(name: string): string {
  const base = name.split(/[\\/]/).pop() ?? '';
  const dot = base.lastIndexOf('.');
  return dot >= 0 ? base.slice(dot + 1) : '';
}

export function fileBadge(name: string): { label: string; tone: BadgeTone } {
  const ext = extensionOf(name);
  const known = TYPES[ext.toLowerCase()];
  if (known) return { label: known[0], tone: known[1] };
  return { label: ext ? ext.slice(0, 4).toUpperCase() : '文件', tone: 'gray' };
}

const SAVE_NAMES: Record<string, string> = {
  html: 'page.html',
  htm: 'page.html',
  svg: 'image.svg',
  xml: 'data.xml',
  js: 'script.js',
  javascript: 'script.js',
  ts: 'script.ts',
  typescript: 'script.ts',
  json: 'data.json',
  css: 'style.css',
  python: 'script.py',
  py: 'script.py',
  sh: 'script.sh',
  bash: 'script.sh',
  shell: 'script.sh',
  md: 'doc.md',
};

export function defaultSaveName(lang: string): string {
  return SAVE_NAMES[lang.toLowerCase()] ?? 'snippet.txt';
}

const PREVIEWABLE_LANGS = ['html', 'htm', 'svg', 'xml'];

export function isPreviewableLang(lang: string): boolean {
  return PREVIEWABLE_LANGS.includes(lang.toLowerCase());
}
