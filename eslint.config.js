// The page's JavaScript (web/, run by browsers), its service worker, and
// the Node scripts that test it and take its pictures.
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['node_modules/', 'build*/', 'web/vendor/'] },
  js.configs.recommended,
  {
    files: ['web/**/*.js'],
    languageOptions: { ecmaVersion: 2023, sourceType: 'module', globals: globals.browser },
  },
  {
    files: ['web/sw.js'],
    languageOptions: { sourceType: 'script', globals: globals.serviceworker },
  },
  {
    files: ['tests/browser/**/*.mjs', 'scripts/screenshots', 'scripts/icons', 'eslint.config.js'],
    languageOptions: { ecmaVersion: 2023, sourceType: 'module', globals: { ...globals.node, ...globals.browser } },
  },
  {
    rules: {
      // The terminal's control characters are what some patterns look for.
      'no-control-regex': 'off',
    },
  },
];
