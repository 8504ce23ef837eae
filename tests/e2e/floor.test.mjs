// The bench's web-view floor (bench/floor/floor.c) builds beside the app and
// loads its pages, so `make bench` always has something to compare the app with.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { describe, test } from 'node:test';

import { binary, makeXdg, removeTree, repoRoot } from './lib/app.mjs';

const run = promisify(execFile);
const floor = path.join(path.dirname(binary), 'sorvel_floor');

// The built pages this build embeds.
function pagesFolder() {
  try {
    const cache = readFileSync(path.join(path.dirname(binary), 'CMakeCache.txt'), 'utf8');
    const m = cache.match(/^SORVEL_DIST_DIR:PATH=(.*)$/m);
    if (m) return m[1];
  } catch {
    // no cache beside a binary given by hand
  }
  return path.join(repoRoot, 'dist');
}

async function runFloor(args) {
  const xdg = makeXdg();
  try {
    const { stdout } = await run(floor, [...args, '--exit-after-load'], {
      env: { ...process.env, XDG_DATA_HOME: xdg.data, XDG_CACHE_HOME: xdg.cache, NO_AT_BRIDGE: '1', MESA_SHADER_CACHE_DISABLE: 'true' },
      timeout: 60000,
    });
    return stdout;
  } finally {
    removeTree(xdg.root);
  }
}

const served = (stdout) => {
  const m = stdout.match(/^floor: served=(\d+) missing=(\d+)$/m);
  assert.ok(m, `no served line in:\n${stdout}`);
  return { served: Number(m[1]), missing: Number(m[2]) };
};

describe('the bench floor', () => {
  test('is built beside the app', () => {
    assert.ok(existsSync(floor), `${floor} is missing`);
  });

  // The bench runs it both with WebKit's defaults and painting as the app does.
  for (const paint of [[], ['--no-compositing']]) {
    test(`two views reach DOMContentLoaded on the trivial page ${paint.join(' ') || '(defaults)'}`, async () => {
      const out = await runFloor(['--views=2', ...paint]);
      assert.match(out, /^floor: dcl view=1 ms=/m);
      assert.match(out, /^floor: dcl view=2 ms=/m);
      assert.match(out, /^floor: loaded$/m);
    });
  }

  test("serves the app's built pages with nothing missing", async () => {
    const pages = pagesFolder();
    assert.ok(existsSync(path.join(pages, 'index.html')), `no built pages in ${pages}`);
    const out = await runFloor(['--views=2', '--no-compositing', `--pages=${pages}`]);
    assert.match(out, /^floor: loaded$/m);
    const files = served(out);
    assert.equal(files.missing, 0);
    // The page, its script and style sheet at least, and the second page.
    assert.ok(files.served >= 4, `served only ${files.served} files`);
  });

  test('its relay answers every call and reports the gaps', async () => {
    const out = await runFloor(['--views=1', '--relay=200']);
    const m = out.match(/^floor: relay calls=(\d+) median_us=(\d+) p99_us=(\d+)/m);
    assert.ok(m, `no relay line in:\n${out}`);
    assert.equal(Number(m[1]), 200);
    assert.ok(Number(m[2]) > 0 && Number(m[3]) >= Number(m[2]));
  });
});
