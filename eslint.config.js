// Lint for the Page: the engine's boundary and a few faults the type checker does not see.
// Not a style linter: formatting and naming are left alone.
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

const VIEW_DIRS = ['app', 'chat', 'dialogs', 'layout', 'preview', 'remote', 'settings', 'styles', 'usage', 'vendor', 'views'];

export default tseslint.config(
  { ignores: ['**/node_modules/**', '**/dist/**', 'build*/**'] },
  {
    files: ['page/src/**/*.{ts,tsx}'],
    languageOptions: { parser: tseslint.parser, parserOptions: { ecmaFeatures: { jsx: true } } },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    plugins: { 'react-hooks': reactHooks },
    rules: {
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
    // The engine runs without a window: it reaches the Host only through the bridge and knows no view.
    files: ['page/src/engine/**/*.{ts,tsx}'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              regex: `^(\\.\\./)+(${VIEW_DIRS.join('|')})(/|$)`,
              message: 'The engine imports no view, no app/ and no layout/: pass what it needs in through its hooks.',
            },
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
