#!/usr/bin/env node
// Dependencies point one way, down the layer table of docs/architecture.md:
// core includes nothing of ours, platform only core, the shell core and
// platform, the modules (every other folder but src/lib/) core, platform, the
// shell and each other (src/lib/ wires them to the program, never the
// reverse), and the pages ship nothing from tests/.
//   check-layers.mjs <repo root>
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';

const root = process.argv[2];
if (!root) {
  console.error('usage: check-layers.mjs <repo root>');
  process.exit(2);
}

function* sources(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* sources(path);
    else if (/\.(h|hpp|cpp|cc)$/.test(entry.name)) yield path;
  }
}

// Our own folders: an include naming one of them is one of ours.
const ours = readdirSync(join(root, 'src'), { withFileTypes: true })
  .filter((e) => e.isDirectory())
  .map((e) => `${e.name}/`);

// Each checked layer, the folders of src/ its includes may name, and those
// inside them it still may not: a module reaches the shell through its handle
// (shell/handle.h), never the runtime behind it.
const rules = [
  { layer: 'core', may: ['core/'] },
  { layer: 'platform', may: ['core/', 'platform/'] },
  { layer: 'shell', may: ['core/', 'platform/', 'shell/'] },
];
const modules = ours.filter((o) => !['core/', 'platform/', 'shell/', 'lib/'].includes(o));
for (const m of modules) {
  rules.push({
    layer: m.slice(0, -1),
    may: ['core/', 'platform/', 'shell/', ...modules],
    not: ['shell/runtime/'],
    told: 'a module may use core/, platform/, shell/ (not shell/runtime/) and the modules',
  });
}

const problems = [];
for (const { layer, may, not = [], told = `it may use ${may.join(', ')}` } of rules) {
  for (const file of sources(join(root, 'src', layer))) {
    readFileSync(file, 'utf8')
      .split('\n')
      .forEach((line, i) => {
        const m = /^\s*#\s*include\s*"([^"]+)"/.exec(line);
        if (!m || !ours.some((o) => m[1].startsWith(o))) return;
        if (may.some((p) => m[1].startsWith(p)) && !not.some((p) => m[1].startsWith(p))) return;
        problems.push(`${relative(root, file)}:${i + 1}: ${layer} includes ${m[1]} (${told})`);
      });
  }
}
// web/: product files never import from tests/. Web tests and their rigs
// (`*.test.*`, `testing/` folders) run against the stand-ins there, so they may.
function* webSources(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) {
      if (entry.name !== 'testing' && entry.name !== 'node_modules') yield* webSources(path);
    } else if (/\.[cm]?[jt]sx?$/.test(entry.name) && !/\.test\.[cm]?[jt]sx?$/.test(entry.name)) {
      yield path;
    }
  }
}

const tests = resolve(root, 'tests') + sep;
const specifier = /(?:\bfrom\s*|\bimport\s*\(?\s*)['"]([^'"]+)['"]/g;
for (const file of webSources(join(root, 'web'))) {
  const text = readFileSync(file, 'utf8');
  for (const m of text.matchAll(specifier)) {
    if (!m[1].startsWith('.') || !resolve(dirname(file), m[1]).startsWith(tests)) continue;
    const line = text.slice(0, m.index).split('\n').length;
    problems.push(`${relative(root, file)}:${line}: web imports ${m[1]} (product files may not use tests/)`);
  }
}

if (problems.length) {
  console.error(`check-layers: a dependency points up the layer table:\n${problems.join('\n')}`);
  process.exit(1);
}
