#!/usr/bin/env node
// The shell does not depend on the program: nothing under src/shell/ includes
// src/lib/ (start-up in src/lib/ wires the two together).
//   check-layers.mjs <repo root>
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative } from 'node:path';

const root = process.argv[2];
if (!root) {
  console.error('usage: check-layers.mjs <repo root>');
  process.exit(2);
}

// Which folders a layer may not include from.
const rules = [{ layer: 'src/shell', forbidden: ['lib/'] }];

function* sources(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* sources(path);
    else if (/\.(h|hpp|cpp|cc)$/.test(entry.name)) yield path;
  }
}

const problems = [];
for (const { layer, forbidden } of rules) {
  for (const file of sources(join(root, layer))) {
    const lines = readFileSync(file, 'utf8').split('\n');
    lines.forEach((line, i) => {
      const m = /^\s*#\s*include\s*[<"]([^>"]+)[>"]/.exec(line);
      if (m && forbidden.some((f) => m[1].startsWith(f))) problems.push(`${relative(root, file)}:${i + 1}: includes ${m[1]}`);
    });
  }
}
if (problems.length) {
  console.error(`check-layers: src/shell/ must not include src/lib/:\n${problems.join('\n')}`);
  process.exit(1);
}
