// Lint for the Page: the engine's boundary and a few faults the type checker does not see.
// Not a style linter: formatting and naming are left alone.
import path from 'node:path';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

// The Page's layers, lowest first: a file imports only from its own layer or one before it. main.tsx is
// the entry and belongs to app/; styles/ holds style sheets and the font plug-in, which any layer may load.
const LAYERS = ['host', 'engine', 'ui', 'features', 'shell', 'app'];
const PAGE_SRC = path.resolve(import.meta.dirname, 'page/src');

function layerOf(file) {
  const rel = path.relative(PAGE_SRC, file);
  if (rel.startsWith('..') || path.isAbsolute(rel)) return null;
  const top = rel.split(path.sep)[0];
  if (top === 'main.tsx') return 'app';
  return LAYERS.includes(top) ? top : null;
}

const layerRule = {
  meta: { type: 'problem', schema: [], messages: { upward: '{{from}}/ imports {{to}}/, a layer above it ({{order}}).{{extra}}' } },
  create(context) {
    const from = layerOf(context.filename);
    if (!from) return {};
    const check = (node) => {
      const spec = node.source?.value;
      if (typeof spec !== 'string' || !spec.startsWith('.')) return;
      const to = layerOf(path.resolve(path.dirname(context.filename), spec));
      if (!to || LAYERS.indexOf(to) <= LAYERS.indexOf(from)) return;
      const extra = from === 'engine' ? ' The engine imports no view: pass what it needs in through its hooks.' : '';
      context.report({ node: node.source, messageId: 'upward', data: { from, to, order: LAYERS.join(' < '), extra } });
    };
    return { ImportDeclaration: check, ExportNamedDeclaration: check, ExportAllDeclaration: check, ImportExpression: check };
  },
};

export default tseslint.config(
  { ignores: ['**/node_modules/**', '**/dist/**', 'build*/**'] },
  {
    files: ['page/src/**/*.{ts,tsx}'],
    languageOptions: { parser: tseslint.parser, parserOptions: { ecmaFeatures: { jsx: true } } },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    plugins: { 'react-hooks': reactHooks, layers: { rules: { 'no-upward-import': layerRule } } },
    rules: {
      'layers/no-upward-import': 'error',
      // A hook called conditionally, or an effect reading a value it does not list, shows stale state.
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      'no-async-promise-executor': 'error',
      'no-dupe-else-if': 'error',
      'no-self-assign': 'error',
      'no-self-compare': 'error',
      'no-unsafe-finally': 'error',
      'no-unreachable-loop': 'error',
      'no-sparse-arrays': 'error',
      'no-cond-assign': ['error', 'except-parens'],
    },
  },
  {
    // The engine runs without a window: it reaches the Host only through host/ and knows no view (the
    // layer rule above); nor does it load React.
    files: ['page/src/engine/**/*.{ts,tsx}'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            { regex: '^react(-dom)?(/|$)', message: 'The engine has no React.' },
          ],
        },
      ],
    },
  },
  {
    // Views see one surface of the engine, so its inside can change without touching them. Tests
    // and test harnesses may reach inside to set a turn up.
    files: ['page/src/**/*.{ts,tsx}'],
    ignores: ['page/src/engine/**', 'page/src/**/*.test.{ts,tsx}', 'page/src/**/testing/**'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              // engine/keys.ts is the one other surface: the start-up entry reads the credential
              // keys from it without loading the engine.
              regex: '(^|/)engine/(?!keys$).+',
              message: 'Views use the engine through page/src/engine/index.ts only.',
            },
          ],
        },
      ],
    },
  },
);
