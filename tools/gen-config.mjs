#!/usr/bin/env node
// Turns config/ (build settings, application description, capabilities) and
// the facilities' permission sets (src/shell/*/permissions.json) into the C++
// tables of src/shell/generated_config.h.
// Usage: gen-config.mjs <repo root> <output .cpp>
import { readFileSync, readdirSync, writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { CatalogueError, readFacilities } from './facility-catalogue.mjs';

const argv = process.argv.slice(2);
const release = argv.includes('--release');
const updatesOff = argv.includes('--updates-off');
const [root, out] = argv.filter((a) => !a.startsWith('--'));
if (!root || !out) fail('usage: gen-config.mjs <repo root> <output .cpp>');

function fail(message) {
  console.error(`gen-config: ${message}`);
  process.exit(1);
}
const readJson = (rel) => {
  try {
    return JSON.parse(readFileSync(join(root, rel), 'utf8'));
  } catch (e) {
    fail(`${rel}: ${e.message}`);
  }
};

const settings = readJson('config/build-settings.json');
const app = readJson('config/app.json');
// One capability per file; each names its windows. A window's pages get the
// union of the capabilities that name it.
const capabilities = readdirSync(join(root, 'config/capabilities'))
  .filter((f) => f.endsWith('.json'))
  .sort()
  .map((f) => ({ file: f, ...readJson(`config/capabilities/${f}`) }));
let catalogue;
try {
  catalogue = Object.fromEntries(readFacilities(root).map((f) => [f.name, { commands: f.commands, default: f.default }]));
} catch (e) {
  if (!(e instanceof CatalogueError)) throw e;
  fail(e.message);
}

// --- build settings
const settingKeys = {
  apiBase: 'api_base', landingBase: 'landing_base', supportEmail: 'support_email', sonioxWs: 'soniox_ws',
  sonioxRest: 'soniox_rest', anthropicBase: 'anthropic_base', feedBase: 'feed_base', googleAuthUrl: 'google_auth_url',
  googleTokenUrl: 'google_token_url', googleClientId: 'google_client_id', updatePubkey: 'update_pubkey',
};
for (const key of Object.keys(settingKeys)) {
  if (typeof settings[key] !== 'string') fail(`config/build-settings.json: "${key}" must be a string`);
}
for (const key of Object.keys(settings)) {
  if (!(key in settingKeys)) fail(`config/build-settings.json: unknown key "${key}"`);
}
const urlKeys = ['apiBase', 'landingBase', 'sonioxWs', 'sonioxRest', 'anthropicBase', 'feedBase', 'googleAuthUrl', 'googleTokenUrl'];
for (const key of urlKeys) {
  let url;
  try {
    url = new URL(settings[key]);
  } catch {
    fail(`config/build-settings.json: "${key}" is not an absolute URL`);
  }
  if (!['https:', 'http:', 'wss:', 'ws:'].includes(url.protocol) || url.username || url.password || /[\s;,']/.test(settings[key]))
    fail(`config/build-settings.json: "${key}" must be a plain http(s) or ws(s) address`);
}
for (const key of ['apiBase', 'feedBase', 'landingBase', 'sonioxRest', 'anthropicBase']) {
  if (settings[key].endsWith('/')) fail(`config/build-settings.json: "${key}" must not end with "/"`);
}
checkPubkey(settings.updatePubkey);
// Configure refuses this too; here it also catches a key removed since then.
if (release && settings.updatePubkey === '' && !updatesOff) {
  fail('config/build-settings.json: a release build needs "updatePubkey" (or configure with -DSORVEL_UPDATES_OFF=ON)');
}

// A minisign public key file, base64 of two lines: a comment, then
// base64("Ed" ‖ 8-byte key id ‖ 32-byte Ed25519 key).
function checkPubkey(text) {
  if (text === '') return;
  const bad = (why) => fail(`config/build-settings.json: "updatePubkey" ${why}`);
  if (!/^[A-Za-z0-9+/]+={0,2}$/.test(text) || text.length % 4 !== 0) bad('is not base64');
  const lines = Buffer.from(text, 'base64').toString('utf8').split('\n').filter((l) => l !== '');
  if (lines.length !== 2 || !lines[0].startsWith('untrusted comment:')) bad('is not a two-line public key file');
  if (!/^[A-Za-z0-9+/]+={0,2}$/.test(lines[1])) bad('key line is not base64');
  const key = Buffer.from(lines[1], 'base64');
  if (key.length !== 42) bad(`key is ${key.length} bytes, expected 42`);
  if (key.subarray(0, 2).toString('latin1') !== 'Ed') bad('is not an Ed25519 key');
}

// --- application
if (!/^\d+\.\d+\.\d+$/.test(app.version)) fail(`config/app.json: version "${app.version}" is not MAJOR.MINOR.PATCH`);
const pkg = readJson('package.json');
if (pkg.version !== app.version) fail(`config/app.json version ${app.version} differs from package.json ${pkg.version}`);
const labels = new Set();
for (const w of app.windows) {
  if (!/^[a-z][a-z0-9-]*$/.test(w.label) || labels.has(w.label)) fail(`config/app.json: bad or repeated window label "${w.label}"`);
  labels.add(w.label);
}
const schemes = app.plugins?.['deep-link']?.desktop?.schemes ?? [];
for (const s of schemes) if (!/^[a-z][a-z0-9+.-]*$/.test(s)) fail(`config/app.json: bad deep-link scheme "${s}"`);
const endpoints = app.plugins?.updater?.endpoints ?? [];
if (endpoints.length !== 1) fail('config/app.json: the updater needs exactly one endpoint');

// --- capability
const known = new Map(); // key -> facility
for (const [facility, entry] of Object.entries(catalogue)) {
  for (const command of entry.commands) known.set(`${facility}|${command}`, facility);
  for (const command of entry.default) {
    if (!entry.commands.includes(command)) fail(`src/shell: ${facility} default lists unknown "${command}"`);
  }
}
function commandsOf(permission) {
  const m = /^([a-z-]+):(default|allow-([a-z0-9-]+))$/.exec(permission);
  if (!m || !catalogue[m[1]]) fail(`capability: unknown permission "${permission}"`);
  const facility = m[1];
  if (m[2] === 'default') return catalogue[facility].default.map((c) => `${facility}|${c}`);
  const command = m[3].replaceAll('-', '_');
  if (!catalogue[facility].commands.includes(command)) fail(`capability: unknown permission "${permission}"`);
  return [`${facility}|${command}`];
}
if (capabilities.length === 0) fail('config/capabilities: no capability');
const grants = [];
const scopes = [];
const facilityScopes = [];
// The program's own commands ("*" patterns allowed); a window no capability names here may call none of them.
const commandGrants = [];
for (const capability of capabilities) {
  const where = `capability ${capability.file}`;
  if (!Array.isArray(capability.windows) || capability.windows.length === 0) fail(`${where}: "windows" must list window labels`);
  for (const w of capability.windows) if (!labels.has(w)) fail(`${where}: window "${w}" is not configured`);
  const windows = [...capability.windows].sort().join(',');
  for (const entry of capability.permissions ?? []) {
    const id = typeof entry === 'string' ? entry : entry.identifier;
    let scope = -1;
    if (typeof entry === 'object' && entry.allow) {
      scope = entry.scopeId;
      if (!Number.isInteger(scope) || scope < 1 || scopes.some((s) => s.scope === scope)) fail(`${where}: "${id}" needs its own positive "scopeId"`);
      for (const allow of entry.allow) scopes.push({ scope, url: allow.url });
    }
    for (const key of commandsOf(id)) grants.push({ key, windows, local: capability.local !== false, scope });
  }
  for (const [facility, entries] of Object.entries(capability.facilityScopes ?? {})) {
    if (!catalogue[facility]) fail(`${where}: scope for unknown facility "${facility}"`);
    for (const e of entries) facilityScopes.push({ facility, url: e.url });
  }
  for (const pattern of capability.commands ?? []) {
    if (typeof pattern !== 'string' || !/^[a-z0-9_*]+$/.test(pattern)) fail(`${where}: bad command pattern ${JSON.stringify(pattern)}`);
    commandGrants.push({ pattern, windows });
  }
}

// --- emit
const q = (s) => JSON.stringify(String(s)); // JSON string escapes are valid C++ for this text
const lines = [];
lines.push('// Generated by tools/gen-config.mjs from config/. Do not edit.');
lines.push('#include "shell/generated_config.h"', '', 'namespace sorvel_desktop_lib::generated {', 'namespace {', '');
lines.push('constexpr WindowRow kWindows[] = {');
for (const w of app.windows) {
  const b = (v, d) => ((v ?? d) ? 'true' : 'false');
  lines.push(`  {${q(w.label)}, ${q(w.url)}, ${q(w.title)}, ${w.width | 0}, ${w.height | 0}, ${w.minWidth | 0}, ${w.minHeight | 0}, ` +
    `${b(w.resizable, true)}, ${b(w.visible, true)}, ${b(w.focusable, true)}, ${b(w.decorations, true)}, ${b(w.transparent, false)}, ` +
    `${b(w.alwaysOnTop, false)}, ${b(w.skipTaskbar, false)}, ${b(w.shadow, true)}, ${b(w.dragDropEnabled, true)}},`);
}
lines.push('};', '');
const svArray = (name, items) => {
  lines.push(`constexpr std::string_view ${name}[] = {`);
  for (const i of items) lines.push(`  ${q(i)},`);
  if (items.length === 0) lines.push('  "",');
  lines.push('};');
};
svArray('kSchemes', schemes);
svArray('kFacilityCommands', [...known.keys()].sort());
lines.push('', 'constexpr GrantRow kGrants[] = {');
for (const g of grants) lines.push(`  {${q(g.key)}, ${q(g.windows)}, ${g.local}, ${g.scope}},`);
lines.push('};', '', 'constexpr ScopeRow kScopes[] = {');
for (const s of scopes) lines.push(`  {${s.scope}, ${q(s.url)}},`);
if (scopes.length === 0) lines.push('  {-1, ""},');
lines.push('};', '', 'constexpr FacilityScopeRow kFacilityScopes[] = {');
for (const s of facilityScopes) lines.push(`  {${q(s.facility)}, ${q(s.url)}},`);
if (facilityScopes.length === 0) lines.push('  {"", ""},');
lines.push('};', '', 'constexpr CommandGrantRow kCommandGrants[] = {');
for (const g of commandGrants) lines.push(`  {${q(g.pattern)}, ${q(g.windows)}},`);
if (commandGrants.length === 0) lines.push('  {"", ""},');
lines.push('};', '', '}  // namespace', '');
lines.push('const Tables& tables() {');
lines.push('  static const Tables t{');
lines.push(`      ${q(app.identifier)}, ${q(app.productName)}, ${q(app.version)}, ${q(app.buildPackage)},`);
lines.push(`      Settings{${Object.keys(settingKeys).map((k) => q(settings[k])).join(', ')}},`);
lines.push(`      kWindows,`);
lines.push(`      std::span<const std::string_view>(kSchemes, ${schemes.length}),`);
lines.push(`      ${q(endpoints[0])},`);
lines.push(`      kGrants,`);
lines.push(`      std::span<const ScopeRow>(kScopes, ${scopes.length}),`);
lines.push(`      std::span<const FacilityScopeRow>(kFacilityScopes, ${facilityScopes.length}),`);
lines.push(`      kFacilityCommands,`);
lines.push(`      std::span<const CommandGrantRow>(kCommandGrants, ${commandGrants.length}),`);
lines.push('  };', '  return t;', '}', '', '}  // namespace sorvel_desktop_lib::generated', '');

mkdirSync(dirname(out), { recursive: true });
const text = lines.join('\n');
let old = null;
try {
  old = readFileSync(out, 'utf8');
} catch {}
if (old !== text) writeFileSync(out, text);
