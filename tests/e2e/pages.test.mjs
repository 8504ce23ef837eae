// Our pages in the real web view: serving, the page policy, the bridge and
// what foreign content can and cannot reach.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import http from 'node:http';
import { promisify } from 'node:util';
import { after, before, describe, test } from 'node:test';

import { startApp, waitFor } from './lib/app.mjs';
import { withCompositor } from './lib/compositor.mjs';

const run = promisify(execFile);

// A foreign origin: records every request it gets.
async function foreignServer() {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    res.writeHead(200, { 'content-type': 'text/html', 'access-control-allow-origin': '*' });
    res.end('<!doctype html><script>parent.postMessage("foreign", "*")</script>foreign');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { base: `http://127.0.0.1:${server.address().port}`, requests, close: () => new Promise((r) => server.close(r)) };
}

describe('pages in the web view', () => {
  let app;
  let foreign;
  before(async () => {
    foreign = await foreignServer();
    app = await startApp();
    await app.ready('main');
    await app.ready('island');
  });
  after(async () => {
    await app?.stop();
    await foreign?.close();
  });

  test('index and island load from the embedded table with their titles and facts', async () => {
    const main = app.findMarks('ready', { window: 'main' })[0].data;
    const island = app.findMarks('ready', { window: 'island' })[0].data;
    assert.equal(main.startHref, 'sorvel-app://localhost/index.html');
    assert.equal(main.title, 'Sorvel');
    assert.equal(island.startHref, 'sorvel-app://localhost/island.html');
    assert.equal(island.title, 'Sorvel Island');
    const meta = await app.page('island', 'meta');
    assert.equal(meta.platform, 'linux');
    assert.equal(meta.windowLabel, 'island');
    assert.equal(meta.devBuild, true);
    assert.equal(meta.settings.apiBase, app.driver.base);
  });

  test('scripts and the style sheet are served with types the page accepts', async () => {
    // A wrong or missing content type shows up only as console refusals: the
    // pre-paint theme script and the style sheet would silently not apply.
    const refusals = [...app.lines, ...app.stderrLines].filter((line) => /MIME|Content-Type|Did not parse stylesheet/i.test(line));
    assert.deepEqual(refusals, []);
  });

  test('an inline script is refused by the policy and the bridge still answers', async () => {
    const result = await app.page('main', 'inlineScript', {});
    assert.equal(result.ran, false);
    assert.ok(result.violations.some((v) => v.startsWith('script-src')), JSON.stringify(result));
    assert.equal(await app.invoke('main', 'os|platform'), 'linux');
  });

  test('a command error reaches the page as the host text itself', async () => {
    await assert.rejects(app.invoke('main', 'launch_sett'), { message: 'Command launch_sett not found' });
    await assert.rejects(app.invoke('main', 'window|close'), (e) => typeof e.message === 'string' && e.message.length > 0);
  });

  test('an event payload with quotes, </script> and odd characters arrives byte-identical', async () => {
    const payload = {
      text: `"');</script><b>x</b>\`\${alert(1)}\` \\ \u2028\u2029 é 😀 \u0000`,
      nested: [1, 2.5, true, null, { a: '</script>' }],
    };
    await app.listen('island', 'e2e://payload');
    await app.page('main', 'emit', { event: 'e2e://payload', payload });
    const got = await app.waitForMark('event', { window: 'island', where: (d) => d.event === 'e2e://payload' });
    assert.deepEqual(got.data.payload, payload);
  });

  test('emit_to reaches only its target, emit reaches every window and the sender', async () => {
    await app.listen('main', 'e2e://fan');
    await app.listen('island', 'e2e://fan');
    await app.page('main', 'emitTo', { target: 'island', event: 'e2e://fan', payload: 'one' });
    await app.page('main', 'emit', { event: 'e2e://fan', payload: 'all' });
    await app.waitUntil(() => app.events('main', 'e2e://fan').length >= 1 && app.events('island', 'e2e://fan').length >= 2);
    // Time for a delivery too many to show up.
    await new Promise((r) => setTimeout(r, 200));
    assert.deepEqual(app.events('main', 'e2e://fan').map((e) => e.payload), ['all']);
    assert.deepEqual(app.events('island', 'e2e://fan').map((e) => e.payload), ['one', 'all']);
  });

  test('a foreign frame never loads, and neither does a navigation away', async () => {
    const frame = await app.page('main', 'frame', { src: `${foreign.base}/frame` });
    assert.equal(frame.href === `${foreign.base}/frame`, false, JSON.stringify(frame));
    const readyBefore = app.findMarks('ready', { window: 'main' }).length;
    const here = await app.page('main', 'location');
    await app.page('main', 'navigate', { url: `${foreign.base}/away` });
    // A navigation that is refused leaves no trace to wait for: a pause shows it.
    await new Promise((r) => setTimeout(r, 800));
    assert.equal(await app.page('main', 'location'), here);
    assert.equal(app.findMarks('ready', { window: 'main' }).length, readyBefore);
    const dataFrame = await app.page('main', 'frame', { src: 'data:text/html,<p>x</p>' });
    assert.notEqual(dataFrame.href, 'data:text/html,<p>x</p>');
    assert.deepEqual(foreign.requests, []);
  });

  test('a frame of our own origin has no bridge and its calls get no answer', async () => {
    const result = await app.page('main', 'frameCall');
    assert.deepEqual(result, { bridge: 'undefined', handlers: 'undefined', answered: false });
  });

  test('a reload at /history is served the index page', async () => {
    await app.page('main', 'navigate', { url: 'sorvel-app://localhost/history' });
    const ready = await app.ready('main', { count: 2 });
    assert.equal(ready.data.startHref, 'sorvel-app://localhost/history');
    assert.equal(ready.data.title, 'Sorvel');
    // Listeners of the old document are gone; the new one subscribes afresh.
    await app.listen('main', 'e2e://after');
    await app.page('island', 'emit', { event: 'e2e://after', payload: 1 });
    await app.waitUntil(() => app.events('main', 'e2e://after').length === 1);
  });

  test('our pages get the microphone without a prompt', async () => {
    // A hidden view does not capture, so the island is shown first.
    await app.invoke('island', 'window|show', {});
    for (const window of ['main', 'island']) {
      const mic = await app.page(window, 'microphone', {}, { timeout: 20000 });
      assert.equal(mic.error, undefined, `${window}: ${mic.error}`);
      assert.equal(mic.state, 'live');
      assert.equal(mic.label, 'TestVirtualMic');
      assert.ok(mic.inputs.includes('TestVirtualMic'), JSON.stringify(mic));
    }
  });

  test('set_ignore_cursor_events lets clicks fall through the island and back', async () => {
    await app.invoke('island', 'window|show', {});
    await app.invoke('island', 'window|set_position', { x: 300, y: 500 });
    const islandWindow = await app.window('Sorvel Island');
    // The input region is what is under test: the window stays whole, as under a compositor.
    await withCompositor(islandWindow.id, () => clicksFallThrough());
    await app.invoke('island', 'window|hide', {});
  });

  async function clicksFallThrough() {
    // The island lies over main there: a click lands in exactly one of them.
    const click = async () => {
      await app.page('main', 'clicks', { reset: true });
      await app.page('island', 'clicks', { reset: true });
      await run('xdotool', ['mousemove', '620', '610', 'click', '1']);
      return waitFor(
        async () => ({ main: await app.page('main', 'clicks'), island: await app.page('island', 'clicks') }),
        (n) => n.main + n.island > 0,
        { what: 'the click' },
      );
    };
    // Set-up leaves the island click-through; it takes clicks once asked to.
    assert.deepEqual(await click(), { main: 1, island: 0 });
    await app.invoke('island', 'window|set_ignore_cursor_events', { ignore: false });
    assert.deepEqual(await click(), { main: 0, island: 1 });
    await app.invoke('island', 'window|set_ignore_cursor_events', { ignore: true });
    assert.deepEqual(await click(), { main: 1, island: 0 });
    await app.invoke('island', 'window|set_ignore_cursor_events', { ignore: false });
    assert.deepEqual(await click(), { main: 0, island: 1 });
  }
});
