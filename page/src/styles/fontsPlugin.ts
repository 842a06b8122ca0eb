// Serves and emits the two embedded font families under /fonts/: one style sheet per family
// (WOFF2 only) and the font files under /fonts/files/. Only the weights and subsets listed here
// are shipped, so the Host binary does not carry the whole @fontsource packages.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import type { Plugin } from 'vite';

interface Family {
  sheet: string;
  pkg: string;
  weights: number[];
  /** Keeps a face by the subset name in its leading comment. */
  keep: (subset: string) => boolean;
}

const FAMILIES: Family[] = [
  // The Chinese face comes in numbered Unicode-range slices; its Latin faces are left to Poppins.
  // Two weights only: every weight in use holds its own decoded slices in the web process (about
  // 15 MB each on a first view), and text set at 500 or 600 takes the nearest of the two.
  { sheet: 'noto-sans-sc.css', pkg: '@fontsource/noto-sans-sc', weights: [400, 700], keep: (s) => /^\[\d+\]$/.test(s) },
  { sheet: 'poppins.css', pkg: '@fontsource/poppins', weights: [400, 500, 600, 700], keep: (s) => s === 'latin' },
];

const require = createRequire(import.meta.url);

function packageDir(pkg: string): string {
  return dirname(require.resolve(`${pkg}/package.json`));
}

interface Built {
  css: string;
  files: Map<string, string>; // file name -> absolute path
}

const FACE = /\/\*\s*([^*]+?)\s*\*\/\s*@font-face\s*\{([^}]*)\}/g;

/** Builds one family's style sheet and the list of files it references. */
function buildFamily(family: Family): Built {
  const dir = packageDir(family.pkg);
  const base = family.pkg.split('/')[1];
  const files = new Map<string, string>();
  const faces: string[] = [];
  for (const weight of family.weights) {
    const source = readFileSync(join(dir, `${weight}.css`), 'utf8');
    for (const m of source.matchAll(FACE)) {
      const name = m[1]; // e.g. "noto-sans-sc-[12]-400-normal"
      const subset = name.slice(base.length + 1).replace(new RegExp(`-${weight}-normal$`), '');
      if (!family.keep(subset)) continue;
      const woff2 = /url\(\.\/files\/([^)]+\.woff2)\)/.exec(m[2]);
      if (!woff2) continue;
      files.set(woff2[1], join(dir, 'files', woff2[1]));
      const body = m[2].replace(/src:[^;]*;/, `src: url(./files/${woff2[1]}) format('woff2');`);
      faces.push(`@font-face {${body}}`);
    }
  }
  return { css: faces.join('\n'), files };
}

export function embeddedFonts(): Plugin {
  let built: Map<string, Built> | null = null;
  const all = () => (built ??= new Map(FAMILIES.map((f) => [f.sheet, buildFamily(f)])));
  return {
    name: 'quvera-embedded-fonts',
    configureServer(server) {
      server.middlewares.use('/fonts/', (req, res, next) => {
        const path = (req.url ?? '').split('?')[0].replace(/^\//, '');
        const families = all();
        const sheet = families.get(path);
        if (sheet) {
          res.setHeader('Content-Type', 'text/css');
          res.end(sheet.css);
          return;
        }
        const file = path.startsWith('files/') ? path.slice(6) : '';
        for (const fam of families.values()) {
          const abs = fam.files.get(file);
          if (abs) {
            res.setHeader('Content-Type', 'font/woff2');
            res.end(readFileSync(abs));
            return;
          }
        }
        next();
      });
    },
    generateBundle() {
      for (const [sheet, fam] of all()) {
        this.emitFile({ type: 'asset', fileName: `fonts/${sheet}`, source: fam.css });
        for (const [name, abs] of fam.files) {
          this.emitFile({ type: 'asset', fileName: `fonts/files/${name}`, source: readFileSync(abs) });
        }
      }
    },
  };
}
