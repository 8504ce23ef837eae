#!/usr/bin/env node
// Embeds the built front end: every file of dist/ compressed with brotli into
// one C++ source, keyed by the path the pages request ("/index.html",
// "/assets/…"), with the SHA-256 of every script for the page policy.
// Fails when a page, script or style sheet refers to a file the table lacks,
// and when the build holds a font nothing names (a fallback no view asks for).
// Usage: embed-assets.mjs <dist dir> <output .cpp> [--allow-missing]
import { readFileSync, writeFileSync, readdirSync, statSync, existsSync, mkdirSync } from 'node:fs';
import { join, relative, dirname, posix, sep } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';
import { createHash } from 'node:crypto';

const args = process.argv.slice(2);
const allowMissing = args.includes('--allow-missing');
const [dist, out] = args.filter((a) => !a.startsWith('--'));
if (!dist || !out) fail('usage: embed-assets.mjs <dist dir> <output .cpp> [--allow-missing]');

function fail(message) {
  console.error(`embed-assets: ${message}`);
  process.exit(1);
}

function walk(dir) {
  const files = [];
  for (const name of readdirSync(dir).sort()) {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) files.push(...walk(full));
    else files.push(full);
  }
  return files;
}

let files = [];
if (!existsSync(dist) || !statSync(dist).isDirectory()) {
  if (!allowMissing) fail(`${dist} does not exist: run "npm run build:web" first`);
  console.warn(`embed-assets: ${dist} does not exist; embedding an empty front end`);
} else {
  files = walk(dist).map((full) => ({ full, key: '/' + relative(dist, full).split(sep).join('/') }));
}
if (files.length > 0 && !files.some((f) => f.key === '/index.html')) fail('the build has no /index.html');

const keys = new Set(files.map((f) => f.key));
const isScript = (key) => /\.m?js$/.test(key);

// --- references
const problems = [];
// Times each file is named, and how many of those name it behind a woff2 source.
const named = new Map();
const behindWoff2 = new Map();
const bump = (map, key) => map.set(key, (map.get(key) ?? 0) + 1);
function resolveRef(fromKey, ref) {
  ref = ref.trim();
  if (ref === '' || ref.startsWith('#') || ref.startsWith('//')) return null;
  if (/^[a-zA-Z][a-zA-Z0-9+.-]*:/.test(ref)) return null; // data:, https:, blob: …
  const bare = ref.split(/[?#]/)[0];
  if (bare === '') return null;
  let decoded;
  try {
    decoded = decodeURIComponent(bare);
  } catch {
    return { ref, key: null };
  }
  const key = decoded.startsWith('/') ? posix.normalize(decoded) : posix.normalize(posix.join(posix.dirname(fromKey), decoded));
  return { ref, key };
}
function check(fromKey, ref, { base = false } = {}) {
  // Vite's preload lists name files relative to the site root without a "/".
  const r = base && ref.startsWith('assets/') ? resolveRef('/', '/' + ref) : resolveRef(fromKey, ref);
  if (r && r.key) bump(named, r.key);
  if (r && !keys.has(r.key)) problems.push(`${fromKey}: "${ref}" resolves to no embedded file`);
}
function scanHtml(key, text) {
  const noComments = text.replace(/<!--[\s\S]*?-->/g, '');
  for (const m of noComments.matchAll(/\s(?:src|href)\s*=\s*("([^"]*)"|'([^']*)')/gi)) check(key, m[2] ?? m[3]);
}
const CSS_URL = /url\(\s*(?:"([^"]*)"|'([^']*)'|([^)'"\s]*))\s*\)/g;
function scanCss(key, text) {
  const noComments = text.replace(/\/\*[\s\S]*?\*\//g, '');
  for (const m of noComments.matchAll(CSS_URL)) check(key, m[1] ?? m[2] ?? m[3]);
  // Every view we ship in reads woff2, so a face's sources after a woff2 one are never fetched.
  for (const src of noComments.matchAll(/(?:^|[;{\s])src\s*:((?:url\([^)]*\)|[^;}])*)/g)) {
    const urls = [...src[1].matchAll(CSS_URL)];
    if (urls.length < 2) continue;
    const first = urls[0];
    const firstRef = first[1] ?? first[2] ?? first[3];
    const after = src[1].slice(first.index + first[0].length);
    const woff2 = /^\s*format\(\s*["']?woff2["']?\s*\)/i.test(after) || /\.woff2$/i.test(firstRef.split(/[?#]/)[0]) || /^data:font\/woff2[;,]/i.test(firstRef);
    if (!woff2) continue;
    for (const ref of urls.slice(1).map((m) => m[1] ?? m[2] ?? m[3])) {
      const r = resolveRef(key, ref);
      if (r && r.key) bump(behindWoff2, r.key);
    }
  }
  for (const m of noComments.matchAll(/@import\s+(?:"([^"]*)"|'([^']*)')/g)) check(key, m[1] ?? m[2]);
}
function scanJs(key, text) {
  // Static and dynamic imports, re-exports, and string literals naming a
  // built file (preload lists, new URL(…, import.meta.url)).
  for (const m of text.matchAll(/(?:\bfrom\s*|\bimport\s*\(?\s*)(["'`])((?:\.{1,2}\/|\/)[^"'`\s]*)\1/g)) check(key, m[2]);
  for (const m of text.matchAll(/(["'`])((?:\.{1,2}\/|\/assets\/|assets\/)[\w./@%-]+\.(?:m?js|css|woff2?|ttf|wav|mp3|ogg|png|jpe?g|svg|webp|ico|json))\1/g)) {
    check(key, m[2], { base: true });
  }
}

// Inline scripts of a built page (none today) run only with their own hash.
function inlineScriptHashes(text) {
  const out = [];
  const noComments = text.replace(/<!--[\s\S]*?-->/g, '');
  for (const m of noComments.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi)) {
    if (/\ssrc\s*=/i.test(m[1]) || /type\s*=\s*["']?(application\/(ld\+)?json|importmap)/i.test(m[1])) continue;
    out.push(`'sha256-${createHash('sha256').update(m[2], 'utf8').digest('base64')}'`);
  }
  return out;
}

const entries = [];
const hashes = [];
const pageHashes = [];
for (const f of files) {
  const bytes = readFileSync(f.full);
  if (f.key.endsWith('.html')) {
    scanHtml(f.key, bytes.toString('utf8'));
    for (const hash of inlineScriptHashes(bytes.toString('utf8'))) pageHashes.push({ page: f.key, hash });
  }
  else if (f.key.endsWith('.css')) scanCss(f.key, bytes.toString('utf8'));
  else if (isScript(f.key)) scanJs(f.key, bytes.toString('utf8'));
  if (isScript(f.key)) hashes.push(`'sha256-${createHash('sha256').update(bytes).digest('base64')}'`);
  const compressed = brotliCompressSync(bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
      [constants.BROTLI_PARAM_MODE]: /\.(woff2?|wav|png|jpe?g|webp)$/.test(f.key) ? constants.BROTLI_MODE_GENERIC : constants.BROTLI_MODE_TEXT,
    },
  });
  entries.push({ key: f.key, size: bytes.length, compressed });
}
if (problems.length > 0) fail(`broken references in the built front end:\n  ${problems.join('\n  ')}`);
// A font is fetched only through a rule naming it first; any other is dead weight in the table.
const unfetchedFonts = files
  .filter((f) => /\.(woff2?|ttf|otf|eot)$/i.test(f.key) && (named.get(f.key) ?? 0) <= (behindWoff2.get(f.key) ?? 0))
  .map((f) => f.key);
if (unfetchedFonts.length > 0)
  fail(`fonts no page would fetch (named nowhere, or only behind a woff2 source):\n  ${unfetchedFonts.join('\n  ')}`);

entries.sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
hashes.sort();

// --- emit
const q = (s) => JSON.stringify(s);
const parts = [];
parts.push('// Generated by tools/embed-assets.mjs from the built front end. Do not edit.');
parts.push('#include "shell/assets/generated_assets.h"', '', 'namespace sorvel_desktop_lib::assets::generated {', 'namespace {', '');
// A string literal compiles far faster than an array of numbers.
function literal(bytes) {
  const lines = [];
  let line = '';
  for (const b of bytes) {
    line += b >= 0x20 && b < 0x7f && b !== 0x22 && b !== 0x5c ? String.fromCharCode(b) : '\\' + b.toString(8).padStart(3, '0');
    if (line.length >= 160) {
      lines.push(`"${line}"`);
      line = '';
    }
  }
  if (line !== '' || lines.length === 0) lines.push(`"${line}"`);
  return lines;
}
let offset = 0;
const rows = [];
for (const e of entries) {
  rows.push({ key: e.key, offset, csize: e.compressed.length, size: e.size });
  offset += e.compressed.length;
}
parts.push('constexpr char kBlob[] =');
parts.push(...literal(Buffer.concat(entries.map((e) => e.compressed))));
parts.push(';', '');
parts.push('constexpr Row kRows[] = {');
for (const r of rows) parts.push(`  {${q(r.key)}, ${r.offset}, ${r.csize}, ${r.size}},`);
if (rows.length === 0) parts.push('  {"", 0, 0, 0},');
parts.push('};', '', 'constexpr std::string_view kHashes[] = {');
for (const h of hashes) parts.push(`  ${q(h)},`);
if (hashes.length === 0) parts.push('  "",');
parts.push('};', '', 'constexpr PageHash kPageHashes[] = {');
for (const p of pageHashes) parts.push(`  {${q(p.page)}, ${q(p.hash)}},`);
if (pageHashes.length === 0) parts.push('  {"", ""},');
parts.push('};', '', '}  // namespace', '');
parts.push('const unsigned char* blob() { return reinterpret_cast<const unsigned char*>(kBlob); }');
parts.push(`std::span<const Row> rows() { return {kRows, ${rows.length}}; }`);
parts.push(`std::span<const std::string_view> script_hashes() { return {kHashes, ${hashes.length}}; }`);
parts.push(`std::span<const PageHash> page_hashes() { return {kPageHashes, ${pageHashes.length}}; }`);
parts.push('', '}  // namespace sorvel_desktop_lib::assets::generated', '');

mkdirSync(dirname(out), { recursive: true });
const text = parts.join('\n');
let old = null;
try {
  old = readFileSync(out, 'utf8');
} catch {}
if (old !== text) writeFileSync(out, text);
const stored = entries.reduce((n, e) => n + e.compressed.length, 0);
const content = entries.reduce((n, e) => n + e.size, 0);
console.log(`embed-assets: ${entries.length} files, ${hashes.length} scripts, ${stored} bytes stored for ${content}`);
