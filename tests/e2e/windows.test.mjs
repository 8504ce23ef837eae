// The close button: while the page listens the host keeps the window and the
// page decides; the island, unheard, hides instead of being destroyed.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { startApp } from './lib/app.mjs';

const run = promisify(execFile);
const closer = path.join(path.dirname(fileURLToPath(import.meta.url)), 'lib', 'close_window.py');
const close = (id) => run('/usr/bin/python3', [closer, id]);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test('close requests reach a listening page, and no window is destroyed', async () => {
  const app = await startApp();
  try {
    await app.ready('main');
    await app.ready('island');
    const main = await app.window('Sorvel');

    await app.listen('main', 'window://close-requested');
    await close(main.id);
    const asked = await app.waitForMark('event', { window: 'main', where: (d) => d.event === 'window://close-requested' });
    assert.deepEqual(asked.data.payload, { label: 'main' });
    // The front end may hide it; it must never be gone.
    await app.invoke('main', 'window|show', { label: 'main' });
    assert.equal(await app.invoke('main', 'window|is_visible', { label: 'main' }), true);

    await app.invoke('main', 'window|show', { label: 'island' });
    const island = await app.window('Sorvel Island');
    await close(island.id);
    await sleep(300);
    assert.equal(await app.invoke('main', 'window|is_visible', { label: 'island' }), false);
    assert.equal(await app.invoke('main', 'window|get_all_windows').then((l) => l.length), 2, 'hidden, not destroyed');

  } finally {
    await app.stop();
  }
});
