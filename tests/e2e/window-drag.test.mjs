// Moving the main window from the page: a real pointer press on the strip
// above the pages (or on the empty background of the sign-in page) and a drag
// move the window as a title bar would; a press on a link or on the sign-in
// card does not. Needs a window manager (openbox is started when none runs).
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import { startApp, waitFor } from './lib/app.mjs';
import { DEMO, ensureWindowManager, SIGN_IN_OP, startPeer } from './lib/dictation.mjs';

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function mainWindowId(pid) {
  for (let i = 0; i < 100; i += 1) {
    const { stdout } = await run('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(pid), '--name', '^Sorvel$']).catch(() => ({ stdout: '' }));
    const id = stdout.trim().split('\n')[0];
    if (id) return id;
    await sleep(100);
  }
  throw new Error('no main window');
}

// The client area's place on the screen (xwininfo's absolute corner, which leaves out the frame).
async function geometry(id) {
  const { stdout } = await run('xwininfo', ['-id', id]);
  const get = (label) => Number(stdout.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  return { x: get('Absolute upper-left X'), y: get('Absolute upper-left Y'), width: get('Width'), height: get('Height') };
}

/**
 * Presses at (x, y) inside the window, drags by (dx, dy) and lets go.
 * With `moves`, the pointer flicks to the end point in the same breath as the
 * press, before the page can have asked for the move: the window must still
 * end up where the press point has gone, as with a title bar. The button is
 * held until the window manager has caught up (it moves the window only on
 * motion after it has taken the pointer). Without `moves`, the pointer walks
 * there and the window must stay put, which only a pause can show.
 */
async function drag(id, x, y, dx, dy, { moves }) {
  const at = await geometry(id);
  const offset = async () => {
    const now = await geometry(id);
    return { dx: now.x - at.x, dy: now.y - at.y };
  };
  const end = [String(at.x + x + dx), String(at.y + y + dy)];
  await run('xdotool', ['mousemove', String(at.x + x), String(at.y + y)]);
  try {
    if (moves) {
      await run('xdotool', ['mousedown', '1', 'mousemove', ...end]);
      let stir = 0;
      const stirred = async () => {
        stir ^= 1;
        await run('xdotool', ['mousemove', String(at.x + x + dx + stir), end[1]]);
        return offset();
      };
      await waitFor(stirred, (got) => near(got, { dx, dy }), { what: 'the window to follow the pointer', timeout: 20000, interval: 50 });
    } else {
      await run('xdotool', ['mousedown', '1']);
      await sleep(200);
      for (let i = 1; i <= 10; i += 1) {
        await run('xdotool', ['mousemove', String(at.x + x + Math.round((dx * i) / 10)), String(at.y + y + Math.round((dy * i) / 10))]);
        await sleep(40);
      }
      await sleep(200);
    }
  } finally {
    await run('xdotool', ['mouseup', '1']);
  }
  if (!moves) await sleep(400);
  return offset();
}

const near = (got, want) => Math.abs(got.dx - want.dx) <= 8 && Math.abs(got.dy - want.dy) <= 8;

describe('moving the main window from the page', { skip: !process.env.DISPLAY && 'needs tests/desktop/session.sh' }, () => {
  let backend;
  let app;
  let id;
  let stopWindowManager;

  before(async () => {
    stopWindowManager = await ensureWindowManager();
    backend = await startPeer('backend', ['--demo']);
    app = await startApp({ env: { SORVEL_API_BASE: backend.url }, script: SIGN_IN_OP });
    await app.ready('main');
    id = await mainWindowId(app.pid);
    await run('xdotool', ['windowmove', '--sync', id, '100', '80']);
  });

  after(async () => {
    await app?.stop();
    await backend?.stop();
    await stopWindowManager?.();
  });

  const firstScreen = async (selector) => {
    for (let i = 0; i < 200; i += 1) {
      if ((await app.page('main', 'query', { selector })) !== null) return;
      await sleep(100);
    }
    throw new Error(`no ${selector}`);
  };

  test('sign-in page: the empty background moves the window, the card does not', async () => {
    await firstScreen('[data-slot="sign-in-card"]');
    const moved = await drag(id, 30, 200, 120, 60, { moves: true });
    assert.ok(near(moved, { dx: 120, dy: 60 }), `background drag moved the window by ${JSON.stringify(moved)}`);
    const { width } = await geometry(id);
    // The card's heading row, in the middle of the window.
    const still = await drag(id, Math.round(width / 2), 300, 120, 60, { moves: false });
    assert.deepEqual(still, { dx: 0, dy: 0 }, 'a press on the card is the card\'s');
  });

  test('a page cannot start a move while no button is held', async () => {
    const before = await geometry(id);
    await assert.rejects(app.invoke('main', 'window|start_dragging', {}), /primary button is not held/);
    await run('xdotool', ['mousemove_relative', '--', '60', '60']);
    // The window must stay put: only a pause can show that.
    await sleep(300);
    const now = await geometry(id);
    assert.deepEqual([now.x, now.y], [before.x, before.y]);
  });

  test('pages: the strip moves the window, a sidebar link does not', async () => {
    await app.page('main', 'signIn', DEMO, { timeout: 20000 });
    await firstScreen('[data-slot="window-strip"]');
    const moved = await drag(id, 400, 14, -80, 90, { moves: true });
    assert.ok(near(moved, { dx: -80, dy: 90 }), `strip drag moved the window by ${JSON.stringify(moved)}`);
    // "Profiles" in the sidebar, below the brand row and the first section.
    const still = await drag(id, 60, 212, 100, 40, { moves: false });
    assert.deepEqual(still, { dx: 0, dy: 0 });
  });
});
