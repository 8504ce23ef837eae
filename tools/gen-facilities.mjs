#!/usr/bin/env node
// Derives what the facility folders declare (src/shell/<folder>/permissions.json):
//   gen-facilities.mjs <root>               rewrites config/permissions.json and the table in docs/facilities.md
//   gen-facilities.mjs <root> --check       fails when either differs from the folders, or
//                                           docs/bridge-protocol.md names a key they do not declare
//   gen-facilities.mjs <root> --cpp <out>   writes the shell's registration code
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { CatalogueError, catalogueJson, facilityTable, grantedKeys, readFacilities, registryCpp, replaceTable } from './facility-catalogue.mjs';

const argv = process.argv.slice(2);
const root = argv.find((a) => !a.startsWith('--'));
const check = argv.includes('--check');
const cppAt = argv.indexOf('--cpp');
if (!root) {
  console.error('usage: gen-facilities.mjs <repo root> [--check | --cpp <out.cpp>]');
  process.exit(2);
}

try {
  const facilities = readFacilities(root);
  if (cppAt >= 0) {
    const out = argv[cppAt + 1];
    const text = registryCpp(facilities);
    mkdirSync(dirname(out), { recursive: true });
    writeFileSync(out, text);
    process.exit(0);
  }
  const wanted = new Map();
  wanted.set('config/permissions.json', catalogueJson(facilities));
  const docPath = 'docs/facilities.md';
  const doc = readFileSync(join(root, docPath), 'utf8');
  wanted.set(docPath, replaceTable(doc, facilityTable(facilities, grantedKeys(root, facilities))));
  const stale = [];
  for (const [rel, text] of wanted) {
    let old = null;
    try {
      old = readFileSync(join(root, rel), 'utf8');
    } catch {}
    if (old === text) continue;
    if (check) stale.push(rel);
    else writeFileSync(join(root, rel), text);
  }
  // The bridge document describes calls by key; each must be one the folders declare.
  const known = new Set(facilities.flatMap((f) => f.commands.map((c) => `${f.name}|${c}`)));
  const bridge = readFileSync(join(root, 'docs/bridge-protocol.md'), 'utf8');
  const unknown = [...bridge.matchAll(/`([a-z][a-z-]*)\\?\|([a-z_]+)`/g)].map((m) => `${m[1]}|${m[2]}`).filter((k) => !known.has(k));
  if (unknown.length) {
    console.error(`gen-facilities: docs/bridge-protocol.md names keys no facility folder declares: ${[...new Set(unknown)].join(', ')}`);
    process.exit(1);
  }
  if (stale.length) {
    console.error(`gen-facilities: ${stale.join(' and ')} differ from src/shell/*/permissions.json; run: node tools/gen-facilities.mjs .`);
    process.exit(1);
  }
} catch (e) {
  if (!(e instanceof CatalogueError)) throw e;
  console.error(`gen-facilities: ${e.message}`);
  process.exit(1);
}
