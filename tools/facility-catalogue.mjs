// The shell's facilities as their folders declare them: every
// src/shell/<folder>/permissions.json names the function that registers the
// facility's commands and its default permission set; the commands themselves
// are the keys its registrar's sources register ("<facility>|<command>"
// literals in src/shell/<folder>/*.cpp; ctest's facility tests check that the
// built registry holds exactly these). config/permissions.json, the facility
// table in docs/facilities.md and the registration code are all derived from
// them.
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';

export class CatalogueError extends Error {}

const fail = (message) => {
  throw new CatalogueError(message);
};

const isNameList = (v) => Array.isArray(v) && v.every((c) => typeof c === 'string' && /^[a-z][a-z0-9_]*$/.test(c));

// One layout for every facility folder: its registrar
// `shell::<folder>::register_<folder>_facility` is declared in <folder>.h and
// defined in <folder>.cpp, and every source of the folder is in the namespace
// sorvel_desktop_lib::shell::<folder> (anonymous ones inside it and blocks that
// only declare a class of another namespace aside).
function checkLayout(folder, dirName, register) {
  const where = `src/shell/${dirName}/`;
  const registrar = `register_${dirName}_facility`;
  if (register !== `shell::${dirName}::${registrar}`)
    fail(`${where}permissions.json: "register" must be "shell::${dirName}::${registrar}"`);
  for (const file of [`${dirName}.h`, `${dirName}.cpp`]) if (!existsSync(join(folder, file))) fail(`${where}${file} is missing`);
  if (!new RegExp(`^void ${registrar}\\(`, 'm').test(readFileSync(join(folder, `${dirName}.cpp`), 'utf8')))
    fail(`${where}${dirName}.cpp: does not define ${registrar}`);
  const own = `sorvel_desktop_lib::shell::${dirName}`;
  for (const file of readdirSync(folder).filter((f) => /\.(h|cpp)$/.test(f)).sort()) {
    const text = readFileSync(join(folder, file), 'utf8').replace(/^namespace [A-Za-z0-9_:]+ \{\s*((class|struct) \w+;\s*)+\}/gm, '');
    for (const m of text.matchAll(/^\s*namespace\s+([A-Za-z_][A-Za-z0-9_:]*)\s*\{/gm))
      if (m[1] !== own) fail(`${where}${file}: namespace ${m[1]}, where the folder's is ${own}`);
  }
}

// The commands whose keys the folder's sources name, in the order they first appear.
function registeredCommands(folder, name) {
  const literal = new RegExp(`"${name.replace(/[-]/g, '\\-')}\\|([a-z][a-z0-9_]*)"`, 'g');
  const out = [];
  for (const file of readdirSync(folder).filter((f) => f.endsWith('.cpp')).sort()) {
    for (const m of readFileSync(join(folder, file), 'utf8').matchAll(literal)) if (!out.includes(m[1])) out.push(m[1]);
  }
  return out;
}

export function readFacilities(root) {
  const shell = join(root, 'src/shell');
  const out = [];
  for (const entry of readdirSync(shell, { withFileTypes: true }).filter((e) => e.isDirectory()).sort((a, b) => (a.name < b.name ? -1 : 1))) {
    const file = join(shell, entry.name, 'permissions.json');
    if (!existsSync(file)) continue; // runtime, ipc, … are not facilities
    const where = `src/shell/${entry.name}/permissions.json`;
    if (!/^[a-z][a-z0-9_]*$/.test(entry.name)) fail(`${where}: folder name must be lower case with underscores`);
    let data;
    try {
      data = JSON.parse(readFileSync(file, 'utf8'));
    } catch (e) {
      fail(`${where}: ${e.message}`);
    }
    for (const key of Object.keys(data)) if (!['register', 'default'].includes(key)) fail(`${where}: unknown key "${key}"`);
    if (!(typeof data.register === 'string' && /^[a-z_:]+$/.test(data.register)))
      fail(`${where}: "register" must name the registering function (below sorvel_desktop_lib::)`);
    checkLayout(join(shell, entry.name), entry.name, data.register);
    const name = entry.name.replaceAll('_', '-');
    const commands = registeredCommands(join(shell, entry.name), name);
    if (commands.length === 0) fail(`src/shell/${entry.name}/: no source registers a "${name}|…" key`);
    if (!isNameList(data.default)) fail(`${where}: "default" must list command names`);
    for (const c of data.default) if (!commands.includes(c)) fail(`${where}: default lists "${c}", which the registrar does not register`);
    if (!existsSync(join(shell, entry.name, 'README.md'))) fail(`src/shell/${entry.name}/: README.md is missing`);
    out.push({ name, folder: entry.name, register: data.register, commands, default: data.default });
  }
  if (out.length === 0) fail('src/shell: no facility folder holds a permissions.json');
  return out;
}

// Keys the pages are granted, from every capability in config/capabilities/.
export function grantedKeys(root, facilities) {
  const byName = new Map(facilities.map((f) => [f.name, f]));
  const granted = new Set();
  const dir = join(root, 'config/capabilities');
  for (const file of readdirSync(dir).filter((f) => f.endsWith('.json')).sort()) {
    const capability = JSON.parse(readFileSync(join(dir, file), 'utf8'));
    for (const entry of capability.permissions ?? []) {
      const id = typeof entry === 'string' ? entry : entry.identifier;
      const m = /^([a-z-]+):(default|allow-([a-z0-9-]+))$/.exec(id);
      const facility = m && byName.get(m[1]);
      if (!facility) fail(`config/capabilities/${file}: unknown permission "${id}"`);
      if (m[2] === 'default') for (const c of facility.default) granted.add(`${facility.name}|${c}`);
      else granted.add(`${facility.name}|${m[3].replaceAll('-', '_')}`);
    }
  }
  return granted;
}

// Arrays of names on one line while they fit, else wrapped at 120 columns.
function nameList(names, indent) {
  const one = `[${names.map((n) => JSON.stringify(n)).join(', ')}]`;
  if (indent.length + one.length <= 110) return one;
  const lines = [];
  let line = '';
  for (const n of names.map((x) => JSON.stringify(x))) {
    if (line && indent.length + 2 + line.length + n.length + 2 > 120) {
      lines.push(line.trimEnd());
      line = '';
    }
    line += `${n}, `;
  }
  lines.push(line.replace(/, $/, ''));
  return `[${lines.join(`\n${indent}  `)}]`;
}

export function catalogueJson(facilities) {
  const rows = facilities.map((f) => {
    const i = '      ';
    return `    ${JSON.stringify(f.name)}: {\n${i}"commands": ${nameList(f.commands, i)},\n${i}"default": ${nameList(f.default, i)}\n    }`;
  });
  return [
    '{',
    '  "description": "Generated by tools/gen-facilities.mjs from src/shell/*/permissions.json; edit those. Every facility of the shell: its commands (key \\"<facility>|<command>\\") and its default permission set. Each command also has the permission \\"<facility>:allow-<command with hyphens>\\".",',
    '  "facilities": {',
    rows.join(',\n'),
    '  }',
    '}',
    '',
  ].join('\n');
}

export const TABLE_START = '<!-- facility table: generated by tools/gen-facilities.mjs from src/shell/*/permissions.json and config/capabilities/ -->';
export const TABLE_END = '<!-- end of facility table -->';

export function facilityTable(facilities, granted) {
  const cell = (list) => (list.length ? list.map((c) => `\`${c}\``).join(', ') : '–');
  const lines = [TABLE_START, '| facility | granted to a page | built, not granted |', '|---|---|---|'];
  for (const f of facilities) {
    const isGranted = (c) => granted.has(`${f.name}|${c}`);
    lines.push(`| \`${f.name}\` | ${cell(f.commands.filter(isGranted))} | ${cell(f.commands.filter((c) => !isGranted(c)))} |`);
  }
  lines.push(TABLE_END);
  return lines.join('\n');
}

export function replaceTable(doc, table) {
  const start = doc.indexOf(TABLE_START);
  const end = doc.indexOf(TABLE_END);
  if (start < 0 || end < start) fail(`docs/facilities.md: the facility table markers are missing`);
  return doc.slice(0, start) + table + doc.slice(end + TABLE_END.length);
}

// register_all_facilities(), for the shell.
export function registryCpp(facilities) {
  const lines = ['// Generated by tools/gen-facilities.mjs from src/shell/*/permissions.json. Do not edit.', '#include "shell/facilities.h"', ''];
  for (const f of facilities) lines.push(`#include "shell/${f.folder}/${f.folder}.h"`);
  lines.push('', 'namespace sorvel_desktop_lib::shell {', '', 'void register_all_facilities(FacilityRegistry& registry) {');
  for (const f of facilities) lines.push(`  ::sorvel_desktop_lib::${f.register}(registry);`);
  lines.push('}', '', '}  // namespace sorvel_desktop_lib::shell', '');
  return lines.join('\n');
}
