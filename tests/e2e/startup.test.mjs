// Start-up, second launch and exit of the real executable in a headless desktop.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';

import { binary, limit, makeXdg, minSize, startApp, xprop } from './lib/app.mjs';

describe('a running instance', () => {
  let app;
  before(async () => {
    app = await startApp();
    await app.ready('main');
    await app.ready('island');
  });
  after(async () => {
    await app?.stop();
  });

  test('main is mapped at 1100×720 with a minimum of 800×560; the island starts hidden', async () => {
    const main = await app.window('Sorvel');
    assert.equal(main.width, 1100);
    assert.equal(main.height, 720);
    assert.deepEqual(await minSize(main.id), { width: 800, height: 560 });
    const island = (await app.windows()).find((w) => w.title === 'Sorvel Island');
    assert.ok(!island || !island.mapped, 'the island is not shown at start');
    assert.equal(await app.invoke('main', 'window|is_visible', { label: 'island' }), false);
  });

  test('the island, once shown, asks for keep-above, no taskbar, no focus, no decoration, a utility type and 32-bit depth', async () => {
    await app.invoke('main', 'window|show', { label: 'island' });
    const island = await app.window('Sorvel Island');
    const props = await xprop(island.id);
    assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_ABOVE/);
    assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_SKIP_TASKBAR/);
    assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_SKIP_PAGER/);
    assert.match(props, /Client accepts input or input focus: False/);
    assert.match(props, /_NET_WM_WINDOW_TYPE\(ATOM\) = _NET_WM_WINDOW_TYPE_UTILITY/);
    assert.match(props, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0/);
    assert.match(props, /_NET_WM_ICON\(CARDINAL\) =/);
    assert.equal(island.depth, 32);
    assert.equal(island.width, 640);
    assert.equal(island.height, 220);
    await app.invoke('main', 'window|hide', { label: 'island' });
  });

  test('capture and resampling are ready soon after the first screen, before any dictation asks for them', async () => {
    // Loaded on first use, not at start; opened in the background once main is up.
    const maps = () => readFileSync(`/proc/${app.pid}/maps`, 'utf8');
    await app.waitUntil(() => /libpulse\.so/.test(maps()) && /libsoxr\.so/.test(maps()), {
      timeout: 10000,
      what: 'the sound server and resampler libraries in the host',
    });
  });

  // Each launch hands over and ends with 0; only the lone "sorvel" link becomes an event,
  // and main is brought forward every time, even from hidden.
  const cases = [
    { name: 'no argument', args: [], link: null },
    { name: 'two arguments', args: ['sorvel://settings/api-keys', 'b'], link: null },
    { name: 'another scheme', args: ['https://example.invalid/x'], link: null },
    { name: 'a sorvel link', args: ['sorvel://settings/api-keys'], link: 'sorvel://settings/api-keys' },
  ];
  test('second launches hand over and exit 0 before any window exists', async () => {
    await app.listen('main', 'deep-link://new-url');
    await app.listen('island', 'deep-link://new-url');
    for (const c of cases) {
      await app.invoke('main', 'window|hide', { label: 'main' });
      assert.equal(await app.invoke('island', 'window|is_visible', { label: 'main' }), false);
      const before = (await app.windows()).length;
      const second = await app.launchSecond(c.args);
      assert.equal(second.code, 0, `${c.name}: exit code (stderr: ${second.stderr})`);
      assert.equal(second.stdout, '', `${c.name}: the second process loads no page`);
      assert.equal(await app.invoke('island', 'window|is_visible', { label: 'main' }), true, `${c.name}: main shown`);
      assert.equal((await app.windows()).length, before, `${c.name}: no new window`);
    }
    await app.waitUntil(() => ['main', 'island'].every((w) => app.events(w, 'deep-link://new-url').length >= 1), { timeout: 30000 });
    // Time for a second link event to show up if one were sent.
    await new Promise((r) => setTimeout(r, 300));
    for (const window of ['main', 'island']) {
      const got = app.events(window, 'deep-link://new-url').map((e) => e.payload);
      assert.deepEqual(got, [['sorvel://settings/api-keys']], `${window} got exactly the one link`);
    }
    assert.deepEqual(await app.invoke('main', 'deep-link|get_current'), ['sorvel://settings/api-keys']);
  });
});

describe('launches at the same moment', () => {
  // Each may find the name free before any has registered, and start its page
  // early; the registration still leaves one instance, and the others go.
  test('leave one running instance with one main window; the others exit 0 and load nothing', async () => {
    // The name is the session bus's: each launch may keep folders of its own.
    const apps = await Promise.all([0, 1, 2].map(() => startApp()));
    try {
      const outcome = await Promise.race([
        Promise.all(apps.map((a) => a.ready('main').then(() => 'ready', () => 'gone'))),
        // A hang guard only, and one that does not keep the test process alive.
        new Promise((r) => setTimeout(() => r(null), limit(40000)).unref()),
      ]);
      assert.ok(outcome, 'every launch settled');
      const running = apps.filter((a) => !a.exitInfo);
      assert.equal(running.length, 1, 'one instance stays');
      for (const gone of apps.filter((a) => a.exitInfo)) {
        assert.equal(gone.exitInfo.code, 0, `a later launch exits 0 (stderr: ${gone.tail()})`);
        assert.equal(gone.findMarks('ready').length, 0, 'a later launch loads no page to the end');
      }
      const [app] = running;
      assert.equal(await app.invoke('main', 'window|is_visible', { label: 'main' }), true);
      const mains = (await app.windows()).filter((w) => w.title === 'Sorvel' && w.mapped);
      assert.equal(mains.length, 1, 'one main window on screen');
    } finally {
      for (const a of apps) await a.stop();
    }
  });
});

describe('start-up preferences and failures', () => {
  const table = [
    { name: 'no preferences file', files: null, visible: true },
    { name: 'preferences that do not parse', files: { 'preferences.json': '{"behavior": {' }, visible: true },
    { name: 'behavior not an object', files: { 'preferences.json': { behavior: true } }, visible: true },
    { name: 'startInMenuBar as the text "true"', files: { 'preferences.json': { behavior: { startInMenuBar: 'true' } } }, visible: true },
    { name: 'startInMenuBar as 1', files: { 'preferences.json': { behavior: { startInMenuBar: 1 } } }, visible: true },
    { name: 'startInMenuBar true', files: { 'preferences.json': { behavior: { startInMenuBar: true } } }, visible: false },
  ];
  for (const row of table) {
    test(`startInMenuBar: ${row.name} → main ${row.visible ? 'visible' : 'hidden'}`, async () => {
      const app = await startApp({ appData: row.files ?? undefined });
      try {
        await app.ready('main');
        assert.equal(await app.invoke('main', 'window|is_visible', { label: 'main' }), row.visible);
        const main = (await app.windows()).find((w) => w.title === 'Sorvel');
        assert.equal(Boolean(main && main.mapped), row.visible);
      } finally {
        await app.stop();
      }
    });
  }

  test('a failed configuration build prints one line and exits 101 without a window', async () => {
    const xdg = makeXdg();
    const child = spawn(binary, [], {
      env: { ...process.env, XDG_DATA_HOME: xdg.data, SORVEL_TEST_CONTEXT_FAULT: '1' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stderr = '';
    let stdout = '';
    child.stderr.on('data', (d) => (stderr += d));
    child.stdout.on('data', (d) => (stdout += d));
    const code = await new Promise((r) => child.on('exit', (c) => r(c)));
    assert.equal(code, 101);
    assert.equal(stderr.split('\n').filter(Boolean).length, 1, stderr);
    assert.equal(stdout, '');
  });

  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    test(`${signal} ends the program through the normal quit path`, async () => {
      const app = await startApp();
      await app.ready('main');
      const exit = await app.stop({ signal });
      assert.deepEqual(exit, { code: 0, signal: null });
    });
  }

  test('process|exit leaves with the requested code through the same path', async () => {
    const app = await startApp();
    await app.ready('main');
    app.invoke('main', 'process|exit', { code: 7 }).catch(() => {});
    const exit = await app.exited;
    await app.cleanup();
    assert.deepEqual(exit, { code: 7, signal: null });
  });

  test('process|restart starts the program anew in the same process slot', async () => {
    const app = await startApp();
    await app.ready('main');
    const pid = app.pid;
    app.invoke('main', 'process|restart').catch(() => {});
    // The new program writes to the same output: its pages report ready again.
    await app.ready('main', { count: 2, timeout: 30000 });
    assert.equal(app.pid, pid);
    assert.equal(await app.invoke('main', 'os|platform'), 'linux');
    // It holds the single-instance claim again: a later launch hands over.
    const second = await app.launchSecond([]);
    assert.equal(second.code, 0);
    assert.deepEqual(await app.stop(), { code: 0, signal: null });
  });
});
