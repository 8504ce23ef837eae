#!/usr/bin/env node
// Dependencies point one way, down the layer table of docs/architecture.md:
// core includes nothing of ours, platform only core, the shell core and
// platform (src/lib/ wires the shell to the program, never the reverse).
//   check-layers.mjs <repo root>
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative } from 'node:path';

const root = process.argv[2];
if (!root) {
  console.error('usage: check-layers.mjs <repo root>');
  process.exit(2);
}

// Each checked layer and the folders of src/ its includes may name.
const rules = [
  { layer: 'core', may: ['core/'] },
  { layer: 'platform', may: ['core/', 'platform/'] },
  { layer: 'shell', may: ['core/', 'platform/', 'shell/'] },
];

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

const problems = [];
for (const { layer, may } of rules) {
  for (const file of sources(join(root, 'src', layer))) {
    readFileSync(file, 'utf8')
      .split('\n')
      .forEach((line, i) => {
        const m = /^\s*#\s*include\s*"([^"]+)"/.exec(line);
        if (!m || !ours.some((o) => m[1].startsWith(o)) || may.some((p) => m[1].startsWith(p))) return;
        problems.push(`${relative(root, file)}:${i + 1}: ${layer} includes ${m[1]} (it may use ${may.join(', ')})`);
      });
  }
}
if (problems.length) {
  console.error(`check-layers: an include points up the layer table:\n${problems.join('\n')}`);
  process.exit(1);
}
