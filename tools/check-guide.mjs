#!/usr/bin/env node
// The worked example of docs/architecture.md ("Adding a program command")
// is the tray's title command with a tooltip's names, so a newcomer who
// copies it copies what the tray does. Each code block, read with the
// title's names for the tooltip's, must stand in the file its first line
// names (white space and comments aside); every other name the section
// quotes must be one the sources have, and every path it quotes must exist.
//   check-guide.mjs <repo root>
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';

const root = process.argv[2];
if (!root) {
  console.error('usage: check-guide.mjs <repo root>');
  process.exit(2);
}

const SECTION = '## Adding a program command';
// The example's names, and the names of the code it is written after.
const AS_WRITTEN = [
  [/Tooltip/g, 'Title'],
  [/tooltip/g, 'title'],
  [/\btext\b/g, 'title'],
];
const asWritten = (code) => AS_WRITTEN.reduce((s, [from, to]) => s.replace(from, to), code);
const isExamplesOwn = (name) => /tooltip/i.test(name);

const guide = readFileSync(join(root, 'docs/architecture.md'), 'utf8');
const start = guide.indexOf(SECTION);
if (start < 0) {
  console.error(`docs/architecture.md has no "${SECTION}"`);
  process.exit(1);
}
const next = guide.indexOf('\n## ', start + SECTION.length);
const section = guide.slice(start, next < 0 ? undefined : next);

const problems = [];

// Code without comments or white space, so a line broken elsewhere still matches.
const bare = (code) =>
  code
    .split('\n')
    .map((line) => line.replace(/\/\/.*$/, ''))
    .join('')
    .replace(/\s+/g, '');

const blocks = [...section.matchAll(/```cpp\n([\s\S]*?)```/g)].map((m) => m[1].replace(/^ {3}/gm, ''));
if (blocks.length === 0) problems.push(`"${SECTION}" has no cpp block`);
for (const block of blocks) {
  const [first, ...lines] = block.split('\n');
  const file = /^\/\/\s*(\S+)\s*$/.exec(first)?.[1];
  if (!file || !existsSync(join(root, file))) {
    problems.push(`a block's first line names no file of ours: ${first}`);
    continue;
  }
  const source = bare(readFileSync(join(root, file), 'utf8'));
  // Runs of code between comment or blank lines are looked for one by one.
  const runs = [[]];
  for (const line of lines) {
    if (/^\s*(\/\/.*)?$/.test(line)) runs.push([]);
    else runs.at(-1).push(line);
  }
  for (const run of runs.filter((r) => r.length)) {
    const code = asWritten(run.join('\n'));
    if (!source.includes(bare(code))) problems.push(`${file} has nothing like:\n${code}`);
  }
}

// Every word of our sources, for the names quoted in the prose.
const words = new Set();
function* files(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (entry.name === 'node_modules' || entry.name.startsWith('.')) continue;
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* files(path);
    else if (/\.(h|cpp|ts|tsx|mjs|json|cmake)$/.test(entry.name)) yield path;
  }
}
for (const dir of ['src', 'web', 'tests', 'config', 'tools', 'cmake'])
  for (const file of files(join(root, dir)))
    for (const word of readFileSync(file, 'utf8').match(/[A-Za-z_]\w*/g) ?? []) words.add(word);

const prose = section.replace(/```[\s\S]*?```/g, '');
for (const [, span] of prose.matchAll(/`([^`\n]+)`/g)) {
  if (/^[\w.-]+(\/[\w.-]*)+$/.test(span)) {
    // A path: from the root, from src/, or a folder of src/platform/; build/ is made by the build.
    if (span.startsWith('build/')) continue;
    if (!['', 'src', 'src/platform'].some((base) => existsSync(join(root, base, span))))
      problems.push(`no such path: ${span}`);
    continue;
  }
  for (const name of span.match(/[A-Za-z_]\w*/g) ?? [])
    if (!isExamplesOwn(name) && !words.has(name)) problems.push(`no source names ${name} (quoted as \`${span}\`)`);
}

if (problems.length) {
  console.error(`docs/architecture.md, "${SECTION}", strays from the code:\n${problems.join('\n')}`);
  process.exit(1);
}
console.log(`the guide's example: ${blocks.length} blocks follow the code`);
