// The page lint refuses a page whose scripts break its shape (lint-fixtures/): every finding below, and no other.
// The real page is linted by ESLint itself (scripts/test, and the page_eslint test).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ESLint } from 'eslint';
import { pageLintConfig } from './eslint.config.mjs';

const FIXTURES = path.join(path.dirname(fileURLToPath(import.meta.url)), 'lint-fixtures');

// Per file: line, rule and a part of the message, in line order.
const EXPECTED_BY_FILE = {
  'loose/loose.js': [
    [2, 'no-implicit-globals', "Unexpected 'var' declaration in the global scope"],
    [3, 'no-undef', "'First' is not defined"],
  ],
  'main/scripts/fifth.js': [[1, 'page/namespace', "The file must be one 'const Fifth = (() => { ... })();'"]],
  'main/scripts/fourth.js': [[1, 'page/namespace', "Fourth must end with 'return { names... };'"]],
  'main/scripts/second.js': [
    [3, 'page/namespace', "'wave' is not given by First"],
    [8, 'page/namespace', "'shout' is not given by First"],
    [9, 'no-undef', "'missingName' is not defined"],
    [10, 'no-undef', "'Third' is not defined"],
    [11, 'no-implicit-globals', 'Global variable leak'],
    [11, 'no-undef', "'leaked' is not defined"],
  ],
  'main/scripts/third.js': [
    [1, 'page/namespace', "The file must be one 'const Third = (() => { ... })();'"],
    [2, 'no-implicit-globals', 'Unexpected function declaration in the global scope'],
  ],
  'shared/both.js': [[3, 'no-undef', "'First' is not defined"]],
};
const EXPECTED = Object.entries(EXPECTED_BY_FILE).flatMap(([file, findings]) => findings.map((f) => [file, ...f]));

test('the page lint refuses each broken script of the fixture, and only those', async () => {
  const eslint = new ESLint({ cwd: FIXTURES, overrideConfigFile: true, overrideConfig: pageLintConfig(FIXTURES, FIXTURES) });
  const found = [];
  for (const result of await eslint.lintFiles(['.'])) {
    const file = path.relative(FIXTURES, result.filePath).split(path.sep).join('/');
    for (const m of result.messages) found.push([file, m.line, m.ruleId, m.message]);
  }
  found.sort((a, b) => a[0].localeCompare(b[0]) || a[1] - b[1] || a[2].localeCompare(b[2]));
  assert.equal(found.length, EXPECTED.length, JSON.stringify(found, null, 1));
  EXPECTED.forEach(([file, line, rule, text], i) => {
    const [gotFile, gotLine, gotRule, gotText] = found[i];
    assert.deepEqual([gotFile, gotLine, gotRule], [file, line, rule]);
    assert.ok(gotText.includes(text), `${file}:${line}: ${gotText}`);
  });
});
