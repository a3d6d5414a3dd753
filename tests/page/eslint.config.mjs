// ESLint over the page scripts in frontend/. A page's scripts run in one shared scope, in the order the page
// lists them. Each file defines one const named after it (dom.js: Dom) holding what later files may use, and
// takes from earlier files only through their consts. So each file is checked seeing, besides the browser's
// own names, only the consts of the files before it: a name from nowhere, or from a later file, is a finding.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as espree from 'espree';
import globals from 'globals';

const PARSE = { ecmaVersion: 'latest', sourceType: 'script' };

export function namespaceOf(file) {
  const base = path.basename(file, '.js');
  return base[0].toUpperCase() + base.slice(1);
}

// The pages and their scripts in order: a folder's page.txt ("script <path>" lines), or the
// "@@include <file>.js@@" lines of an .html template.
export function pageScripts(frontendDir) {
  const pages = [];
  for (const entry of fs.readdirSync(frontendDir, { withFileTypes: true })) {
    if (!entry.isDirectory()) continue;
    const dir = path.join(frontendDir, entry.name);
    const list = path.join(dir, 'page.txt');
    if (fs.existsSync(list)) {
      const lines = fs.readFileSync(list, 'utf8').split('\n');
      pages.push(lines.filter((l) => l.startsWith('script ')).map((l) => path.join(dir, l.slice(7).trim())));
      continue;
    }
    for (const name of fs.readdirSync(dir).filter((n) => n.endsWith('.html'))) {
      const text = fs.readFileSync(path.join(dir, name), 'utf8');
      pages.push([...text.matchAll(/@@include\s+([^@\s]+\.js)\s*@@/g)].map((m) => path.join(dir, m[1])));
    }
  }
  return pages;
}

// The function whose result a file's one const holds, or null when the file has another shape.
function namespaceBody(program) {
  if (program.body.length !== 1) return null;
  const decl = program.body[0];
  if (decl.type !== 'VariableDeclaration' || decl.kind !== 'const' || decl.declarations.length !== 1) return null;
  const { id, init } = decl.declarations[0];
  if (id.type !== 'Identifier' || !init || init.type !== 'CallExpression' || init.arguments.length) return null;
  const fn = init.callee;
  if ((fn.type !== 'ArrowFunctionExpression' && fn.type !== 'FunctionExpression') || fn.body.type !== 'BlockStatement') {
    return null;
  }
  return { name: id.name, statements: fn.body.body };
}

// The names a file gives: the shorthand properties of the object its function returns last.
function givenNames(statements) {
  const last = statements[statements.length - 1];
  if (!last || last.type !== 'ReturnStatement' || !last.argument || last.argument.type !== 'ObjectExpression') {
    return null;
  }
  const names = [];
  for (const prop of last.argument.properties) {
    if (prop.type !== 'Property' || !prop.shorthand) return null;
    names.push(prop.key.name);
  }
  return names;
}

function readGivenNames(file) {
  try {
    const body = namespaceBody(espree.parse(fs.readFileSync(file, 'utf8'), PARSE));
    return new Set((body && givenNames(body.statements)) || []);
  } catch {
    return new Set();
  }
}

// The file's shape, and every name taken from an earlier file's const is one that file gives.
function namespaceRule(expected, earlier) {
  return {
    meta: { type: 'problem', schema: [] },
    create(context) {
      const taken = (node, ns, name) => {
        if (!earlier.get(ns).has(name)) context.report({ node, message: `'${name}' is not given by ${ns}.` });
      };
      const isEarlier = (node) => node && node.type === 'Identifier' && earlier.has(node.name);
      return {
        Program(program) {
          const body = namespaceBody(program);
          if (!body || body.name !== expected) {
            context.report({ node: program, message: `The file must be one 'const ${expected} = (() => { ... })();'.` });
          } else if (!givenNames(body.statements)) {
            context.report({ node: program, message: `${expected} must end with 'return { names... };'.` });
          }
        },
        VariableDeclarator(node) {
          if (!isEarlier(node.init) || node.id.type !== 'ObjectPattern') return;
          for (const prop of node.id.properties) {
            if (prop.type === 'Property' && prop.key.type === 'Identifier') taken(prop.key, node.init.name, prop.key.name);
          }
        },
        MemberExpression(node) {
          if (isEarlier(node.object) && !node.computed) taken(node.property, node.object.name, node.property.name);
        },
      };
    },
  };
}

const RULES = {
  'no-undef': 'error',
  'no-implicit-globals': 'error',
};

// The consts, and the names of each, that two pages both have.
function commonNames(a, b) {
  const common = new Map();
  for (const [ns, names] of a) {
    if (b.has(ns)) common.set(ns, new Set([...names].filter((n) => b.get(ns).has(n))));
  }
  return common;
}

// One config object per page script (it sees the consts of the scripts before it), and one for any other
// script under frontend/ (it sees none).
export function pageLintConfig(frontendDir, cwd = process.cwd()) {
  const base = path.resolve(frontendDir);
  const language = { ecmaVersion: 'latest', sourceType: 'script', globals: { ...globals.browser } };
  const configs = [{ files: ['**/*.js'], languageOptions: language, rules: RULES }];
  // A file on several pages (frontend/shared/) may take only what every one of them has before it.
  const before = new Map();
  for (const files of pageScripts(base)) {
    const earlier = new Map();
    for (const file of files) {
      before.set(file, before.has(file) ? commonNames(before.get(file), earlier) : new Map(earlier));
      earlier.set(namespaceOf(file), readGivenNames(file));
    }
  }
  for (const [file, earlier] of before) {
    const rule = namespaceRule(namespaceOf(file), earlier);
    const seen = Object.fromEntries([...earlier.keys()].map((ns) => [ns, 'readonly']));
    configs.push({
      files: [path.relative(cwd, file)],
      languageOptions: { ...language, globals: { ...language.globals, ...seen } },
      plugins: { page: { rules: { namespace: rule } } },
      rules: { 'page/namespace': 'error' },
    });
  }
  return configs;
}

const here = path.dirname(fileURLToPath(import.meta.url));
export default pageLintConfig(path.join(here, '..', '..', 'frontend'));
