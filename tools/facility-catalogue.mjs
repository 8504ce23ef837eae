// The shell's facilities as their folders declare them: every
// src/shell/<folder>/permissions.json names the facility's commands, its
// default permission set, the commands granted but not built yet, and the
// function that registers the built ones. config/permissions.json, the
// facility table in docs/facilities.md and the registration code are all
// derived from these files.
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';

export class CatalogueError extends Error {}

const fail = (message) => {
  throw new CatalogueError(message);
};

const isNameList = (v) => Array.isArray(v) && v.every((c) => typeof c === 'string' && /^[a-z][a-z0-9_]*$/.test(c));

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
    for (const key of Object.keys(data)) if (!['register', 'commands', 'default', 'notBuilt'].includes(key)) fail(`${where}: unknown key "${key}"`);
    if (!isNameList(data.commands) || data.commands.length === 0) fail(`${where}: "commands" must list command names`);
    if (new Set(data.commands).size !== data.commands.length) fail(`${where}: a command is listed twice`);
    if (!isNameList(data.default)) fail(`${where}: "default" must list command names`);
    for (const c of data.default) if (!data.commands.includes(c)) fail(`${where}: default lists unknown "${c}"`);
    const notBuilt = data.notBuilt ?? [];
    const wholly = notBuilt.length === 1 && notBuilt[0] === '*';
    if (!wholly) {
      if (!isNameList(notBuilt)) fail(`${where}: "notBuilt" must list command names, or be ["*"]`);
      for (const c of notBuilt) if (!data.commands.includes(c)) fail(`${where}: notBuilt lists unknown "${c}"`);
    }
    if (wholly && data.register) fail(`${where}: a facility with nothing built registers nothing`);
    if (data.register !== undefined && !(typeof data.register === 'string' && /^[a-z_:]+$/.test(data.register)))
      fail(`${where}: "register" must name the registering function (below sorvel_desktop_lib::)`);
    if (!existsSync(join(shell, entry.name, 'README.md'))) fail(`src/shell/${entry.name}/: README.md is missing`);
    out.push({
      name: entry.name.replaceAll('_', '-'),
      folder: entry.name,
      register: data.register ?? null,
      commands: data.commands,
      default: data.default,
      notBuilt: wholly ? '*' : notBuilt,
    });
  }
  if (out.length === 0) fail('src/shell: no facility folder holds a permissions.json');
  return out;
}

// A facility without "register" has no command built.
export const isBuilt = (facility, command) => Boolean(facility.register) && facility.notBuilt !== '*' && !facility.notBuilt.includes(command);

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
  const lines = [TABLE_START, '| facility | answered | granted, not built | known, not granted |', '|---|---|---|---|'];
  for (const f of facilities) {
    const isGranted = (c) => granted.has(`${f.name}|${c}`);
    const answered = f.commands.filter((c) => isBuilt(f, c) && isGranted(c));
    const waiting = f.commands.filter((c) => !isBuilt(f, c) && isGranted(c));
    const known = f.commands.filter((c) => !isGranted(c));
    lines.push(`| \`${f.name}\` | ${cell(answered)} | ${cell(waiting)} | ${cell(known)} |`);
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

// register_all_facilities() and the not-built keys, for the shell.
export function registryCpp(facilities) {
  const q = (s) => JSON.stringify(s);
  const lines = ['// Generated by tools/gen-facilities.mjs from src/shell/*/permissions.json. Do not edit.', '#include "shell/facilities.h"', ''];
  for (const f of facilities) if (f.register) lines.push(`#include "shell/${f.folder}/${f.folder}.h"`);
  lines.push('', 'namespace sorvel_desktop_lib::shell {', '', 'void register_all_facilities(FacilityRegistry& registry) {');
  for (const f of facilities) if (f.register) lines.push(`  ::sorvel_desktop_lib::${f.register}(registry);`);
  lines.push('}', '', 'namespace {', 'constexpr std::string_view kNotBuilt[] = {');
  const keys = [];
  for (const f of facilities) {
    if (f.notBuilt === '*') keys.push(`${f.name}|*`);
    else for (const c of f.notBuilt) keys.push(`${f.name}|${c}`);
  }
  for (const k of keys) lines.push(`    ${q(k)},`);
  if (keys.length === 0) lines.push('    "",');
  lines.push('};', '}  // namespace', '');
  lines.push(`std::span<const std::string_view> facility_keys_not_built() { return {kNotBuilt, ${keys.length}}; }`, '');
  lines.push('}  // namespace sorvel_desktop_lib::shell', '');
  return lines.join('\n');
}
