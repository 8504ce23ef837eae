// The island overlay in the real executable under a window manager: kept
// above and off the taskbar, never focused, clicks beside its pill reach the
// window beneath, and its page may call only what it needs.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { after, before, describe, test } from 'node:test';

import { limit, startApp, waitFor, xprop } from './lib/app.mjs';
import { settleInPage } from '../browser/still.mjs';
import { withCompositor } from './lib/compositor.mjs';
import { ensureWindowManager } from './lib/dictation.mjs';

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const xDesk = path.join(path.dirname(fileURLToPath(import.meta.url)), 'lib', 'x_desk.py');

/** Whether the window's input shape (where it takes the pointer) holds the point (x, y) of its own. */
async function takesPointerAt(id, x, y) {
  const { stdout } = await run('/usr/bin/python3', [xDesk, 'input-shape', String(id)]);
  return JSON.parse(stdout).some((r) => x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height);
}

// The client window (not the window manager's frame) titled `title`.
async function clientWindow(title) {
  for (let i = 0; i < 100; i += 1) {
    // The search ignores case, and GTK's hidden group leader is called "sorvel".
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]).catch(() => ({ stdout: '' }));
    const ids = [];
    for (const id of stdout.split('\n').filter(Boolean)) {
      const name = await run('xdotool', ['getwindowname', id]).then((r) => r.stdout.trim(), () => '');
      if (name === title) ids.push(Number(id));
    }
    if (ids.length === 1) return ids[0];
    await sleep(100);
  }
  throw new Error(`no single window titled ${title}`);
}

async function poll(check, what, ms = 5000) {
  const end = Date.now() + limit(ms);
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

async function activeWindow() {
  const { stdout } = await run('xprop', ['-root', '_NET_ACTIVE_WINDOW']);
  const m = stdout.match(/window id # (0x[0-9a-f]+)/);
  return m ? Number(m[1]) : null;
}

async function geometry(id) {
  const { stdout } = await run('xdotool', ['getwindowgeometry', '--shell', String(id)]);
  const v = Object.fromEntries(stdout.trim().split('\n').map((l) => l.split('=')));
  return { x: Number(v.X), y: Number(v.Y), width: Number(v.WIDTH), height: Number(v.HEIGHT) };
}

describe('the island window', () => {
  let app;
  let stopWindowManager;
  let mainId;
  let islandId;
  before(async () => {
    stopWindowManager = await ensureWindowManager();
    app = await startApp();
    await app.ready('main');
    await app.ready('island');
    mainId = await clientWindow('Sorvel');
    await run('xdotool', ['windowactivate', '--sync', String(mainId)]);
    await poll(async () => (await activeWindow()) === mainId, 'main to be active');
    // Shown the way the island page shows itself, over the middle of main.
    const main = await geometry(mainId);
    const want = { x: main.x + 40, y: main.y + 60 };
    await app.invoke('island', 'window|set_position', want);
    await app.invoke('island', 'window|show', {});
    islandId = await clientWindow('Sorvel Island');
    await poll(async () => (await xprop(`0x${islandId.toString(16)}`, ['WM_STATE'])).includes('Normal'), 'the island mapped');
    // The island page places its window itself when it starts, which may be
    // after the move above: move it until it stays where the tests want it.
    let settled = 0;
    await poll(async () => {
      const at = await geometry(islandId);
      settled = at.x === want.x && at.y === want.y ? settled + 1 : 0;
      if (!settled) await app.invoke('island', 'window|set_position', want);
      await sleep(250);
      return settled >= 3;
    }, 'the island to stay over main');
  });
  after(async () => {
    await app?.stop();
    await stopWindowManager?.();
  });

  test('it is kept above and off the taskbar and pager, as a utility window that takes no input focus', async () => {
    const props = await xprop(`0x${islandId.toString(16)}`, ['_NET_WM_STATE', '_NET_WM_WINDOW_TYPE', 'WM_HINTS']);
    for (const state of ['_NET_WM_STATE_ABOVE', '_NET_WM_STATE_SKIP_TASKBAR', '_NET_WM_STATE_SKIP_PAGER'])
      assert.ok(props.includes(state), `${state} in\n${props}`);
    assert.match(props, /_NET_WM_WINDOW_TYPE\(ATOM\) = _NET_WM_WINDOW_TYPE_UTILITY/);
    assert.match(props, /Client accepts input or input focus: False/);
  });

  test('showing it and clicking its pill leave the focus on the window the user works in', async () => {
    assert.equal(await activeWindow(), mainId);
    await app.invoke('island', 'window|set_interactive_region', { region: { x: 228, y: 0, width: 184, height: 36 } });
    await app.invoke('island', 'window|set_ignore_cursor_events', { ignore: false });
    const island = await geometry(islandId);
    await app.page('island', 'clicks', { reset: true });
    await run('xdotool', ['mousemove', String(island.x + 320), String(island.y + 18), 'click', '1']);
    await waitFor(() => app.page('island', 'clicks'), (n) => n === 1, { what: 'the click on the pill' });
    // The focus must not move: only a pause after the click can show that.
    await sleep(300);
    assert.equal(await activeWindow(), mainId, 'the click on the pill did not move the focus');
    assert.equal(await app.invoke('main', 'window|is_focused', {}), true);
  });

  test('a click beside the pill reaches the window beneath while the pill itself takes clicks', async () => {
    // The input region is what is under test: the window stays whole, as under a compositor.
    await withCompositor(islandId, () => clicksThroughTheIsland());
  });

  async function clicksThroughTheIsland() {
    const island = await geometry(islandId);
    const clickAt = async (dx, dy) => {
      await app.page('main', 'clicks', { reset: true });
      await app.page('island', 'clicks', { reset: true });
      await run('xdotool', ['mousemove', String(island.x + dx), String(island.y + dy), 'click', '1']);
      // A click lands in exactly one of them.
      return waitFor(
        async () => ({ main: await app.page('main', 'clicks'), island: await app.page('island', 'clicks') }),
        (n) => n.main + n.island > 0,
        { what: `the click at ${dx},${dy}` },
      );
    };
    await app.invoke('island', 'window|set_interactive_region', { region: { x: 228, y: 0, width: 184, height: 36 } });
    await app.invoke('island', 'window|set_ignore_cursor_events', { ignore: false });
    // Click-through off: the pill takes the click, the window's transparent rest never does.
    assert.deepEqual(await clickAt(320, 18), { main: 0, island: 1 }, 'on the pill');
    assert.deepEqual(await clickAt(100, 18), { main: 1, island: 0 }, 'beside the pill');
    assert.deepEqual(await clickAt(320, 120), { main: 1, island: 0 }, 'below the pill');
    // Click-through on: nothing of it takes clicks.
    await app.invoke('island', 'window|set_ignore_cursor_events', { ignore: true });
    assert.deepEqual(await clickAt(320, 18), { main: 1, island: 0 }, 'on the pill, click-through');
    // Without a region, click-through off means the whole window again.
    await app.invoke('island', 'window|set_interactive_region', { region: null });
    await app.invoke('island', 'window|set_ignore_cursor_events', { ignore: false });
    assert.deepEqual(await clickAt(100, 120), { main: 0, island: 1 }, 'whole window');
    await app.invoke('island', 'window|set_ignore_cursor_events', { ignore: true });
    await assert.rejects(app.invoke('island', 'window|set_interactive_region', { region: { x: 0, y: 0, width: -1, height: 3 } }), {
      message: 'invalid region',
    });
  }

  test('its metrics list the screen in physical pixels, active under the focused window', async () => {
    const screens = await app.invoke('island', 'island_metrics');
    assert.equal(screens.length, 1);
    const [screen] = screens;
    // Keys arrive in the record's order, not sorted.
    assert.deepEqual(Object.keys(screen), ['name', 'isActive', 'hasNotch', 'notchWidth', 'menuBarHeight', 'isBuiltIn', 'scaleFactor', 'frame']);
    assert.deepEqual(Object.keys(screen.frame), ['x', 'y', 'width', 'height']);
    assert.equal(screen.isActive, true);
    assert.deepEqual(screen.frame, { x: 0, y: 0, width: 1280, height: 1024 });
    assert.equal(screen.scaleFactor, 1);
    assert.equal(await app.invoke('island', 'island_pin_to_screen_top', { topOffset: 12.5 }), null);
    await assert.rejects(app.invoke('island', 'island_pin_to_screen_top', { topOffset: '0' }), /topOffset/);
  });

  test('its page is refused the secrets, insertion and clipboard reading, which main may use', async () => {
    for (const [command, args] of [
      ['secrets_get', { provider: 'soniox' }],
      ['secrets_set', { provider: 'soniox', value: 'x' }],
      ['insertion_insert_at_cursor', { text: 'x' }],
      ['insertion_simulate_paste', {}],
    ])
      await assert.rejects(app.invoke('island', command, args), { message: `${command} not allowed on window "island"` });
    await assert.rejects(app.invoke('island', 'clipboard|read_text'), { message: 'clipboard|read_text not allowed on window "island"' });
    assert.equal(await app.invoke('main', 'secrets_get', { provider: 'e2e-island-missing' }), null);
    await app.invoke('island', 'clipboard|write_text', { text: 'from the island' });
    assert.equal(await app.invoke('main', 'clipboard|read_text'), 'from the island');
  });
});

// Reports an element's box in the page's CSS pixels, so a test can click it
// through XTest like a user would. The box is taken once the pill has played
// its entrance: two reads a moment apart can match while an entrance has not
// started yet on a busy machine.
const RECT_OP = `
  window.__e2e && (window.__e2e.ops.settledRect = async ({ selector }) => {
    const node = await window.__e2e.until(() => document.querySelector(selector), selector);
    await (${settleInPage.toString()})({ target: selector, scope: '[data-testid="island-surface"]' });
    const r = node.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  });
  // Whether a selector matched at any moment since it was watched: some
  // banners go again within a couple of harness round trips.
  window.__e2e && (() => {
    const seen = {};
    window.__e2e.ops.watch = ({ selector }) => {
      const note = () => { if (document.querySelector(selector)) seen[selector] = true; };
      new MutationObserver(note).observe(document, { subtree: true, childList: true, attributes: true });
      note();
      return true;
    };
    window.__e2e.ops.seen = ({ selector }) => window.__e2e.until(() => seen[selector], selector + ' to show');
  })();`;

describe('the island page after a failed insertion', () => {
  let app;
  let stopWindowManager;
  before(async () => {
    stopWindowManager = await ensureWindowManager();
    app = await startApp({ script: RECT_OP });
    await app.ready('main');
    await app.ready('island');
  });
  after(async () => {
    await app?.stop();
    await stopWindowManager?.();
  });

  test('its copy button, clicked on screen, puts the dictated text on the clipboard', async () => {
    const text = 'Le texte dicté qui n’a pas pu être inséré ✓';
    await app.invoke('main', 'clipboard|write_text', { text: 'before' });
    const result = { kind: 'result', outcome: 'insert_failed', finalText: text, wordCount: 9, occurredAtMs: Date.now() };
    const pill = (state) => `[data-testid="island-surface"][data-state="${state}"]`;
    // Sent until it shows: the main page's own replay, answering the island's start, may land after one.
    await poll(async () => {
      await app.page('main', 'emit', { event: 'dictation:stream', payload: result });
      await sleep(200);
      return (await app.page('island', 'query', { selector: pill('recoverable') })) !== null;
    }, 'the insert-failed banner', 10000);
    await poll(async () => (await app.invoke('main', 'window|is_visible', { label: 'island' })) === true, 'the island shown');

    const islandId = await clientWindow('Sorvel Island');
    const button = `${pill('recoverable')} button`;
    // Once the entrance has played the box stops changing.
    const box = await app.page('island', 'settledRect', { selector: button });
    const island = await geometry(islandId);
    const x = Math.round(island.x + box.x + box.width / 2);
    const y = Math.round(island.y + box.y + box.height / 2);
    // The island takes the pointer only where its page has put the pill's
    // region, which follows the banner's entrance: wait until it covers the button.
    await waitFor(() => takesPointerAt(islandId, x - island.x, y - island.y), Boolean, { what: 'the island to take the pointer on the button' });
    await app.page('island', 'watch', { selector: pill('copied') });
    await run('xdotool', ['mousemove', String(x), String(y), 'click', '1']);
    // The copied banner shows for two seconds only.
    assert.equal(await app.page('island', 'seen', { selector: pill('copied') }), true, 'the copied banner');
    await poll(async () => (await app.invoke('main', 'clipboard|read_text')) === text, 'the text on the clipboard');
    // A click beside the pill reaches no part of the island.
    assert.equal(await takesPointerAt(islandId, 20, 120), false, 'the island takes no pointer beside the pill');
    await app.page('island', 'clicks', { reset: true });
    await run('xdotool', ['mousemove', String(island.x + 20), String(island.y + 120), 'click', '1']);
    // Nothing may arrive: only a pause can show that.
    await sleep(300);
    assert.equal(await app.page('island', 'clicks'), 0);
  });
});
