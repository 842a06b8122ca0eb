import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { embeddedFonts } from './src/styles/fontsPlugin.js';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('.', import.meta.url));

// In a plain browser (vite dev) there is no Host: answer the shell script with nothing,
// so the Page starts in plain-browser mode instead of failing on an HTML fallback.
function noHostShell(): Plugin {
  return {
    name: 'quvera-no-host-shell',
    configureServer(server) {
      server.middlewares.use('/__quvera/shell.js', (_req, res) => {
        res.setHeader('Content-Type', 'text/javascript');
        res.end('');
      });
    },
  };
}

// Both web views read WOFF2: KaTeX's WOFF and TrueType copies of every face would only make the
// Host binary larger, so its style sheet is built naming the WOFF2 files alone.
function katexWoff2Only(): Plugin {
  return {
    name: 'quvera-katex-woff2',
    enforce: 'pre',
    transform(code, id) {
      if (!/katex[\\/]dist[\\/]katex(\.min)?\.css$/.test(id.split('?')[0])) return null;
      return { code: code.replace(/,url\([^)]+\.(?:woff|ttf)\) format\("(?:woff|truetype)"\)/g, ''), map: null };
    },
  };
}

export default defineConfig({
  root,
  base: '/',
  plugins: [react(), noHostShell(), embeddedFonts(), katexWoff2Only()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
    // A preloaded module is not taken by the import that follows it in WebKit (the polyfill
    // fetches it apart from the module loader): every preload fetched the application twice.
    modulePreload: false,
  },
  test: {
    root,
    environment: 'node',
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
