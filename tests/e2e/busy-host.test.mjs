// Large replies against the real executable: store keys, values and event
// payloads are bounded with a refusal that names the bound, and a burst of
// large store reads or a large fan-out of events from the main window does not
// keep the island's calls waiting: they are answered while the burst runs.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { makeXdg, removeTree, startApp } from './lib/app.mjs';

const SCRIPT = `
(() => {
  const { ops, bridge } = window.__e2e;
  const text = (e) => String((e && e.message) || e);
  ops.refusal = ({ cmd, args }) => bridge.invoke(cmd, args).then(() => 'answered', text);
  ops.bigValue = ({ cmd, args, key, bytes }) =>
    bridge.invoke(cmd, { ...args, [key]: 'v'.repeat(bytes) }).then(() => 'answered', text);
  // The store was written before the start with one huge key, which only a
  // file can hold: a set of it is refused.
  ops.storeBurst = async ({ calls }) => {
    const rid = await bridge.invoke('store|load', { path: 'huge-key.json', options: { autoSave: false } });
    const started = performance.now();
    let sizes = 0;
    await Promise.all(Array.from({ length: calls }, () =>
      bridge.invoke('store|keys', { rid }).then((keys) => { sizes += keys[0].length; })));
    return { ms: performance.now() - started, sizes };
  };
  ops.fanOut = async ({ listeners, emits, bytes }) => {
    let heard = 0;
    let all;
    const done = new Promise((resolve) => { all = resolve; });
    // As many as the window takes: the page's own listeners count too.
    let taken = 0;
    for (; taken < listeners; taken++) {
      const ok = await bridge.listen('e2e:fan', (event) => {
        if (event.payload.length === bytes && ++heard === taken * emits) all();
      }).then(() => true, () => false);
      if (!ok) break;
    }
    const started = performance.now();
    for (let i = 0; i < emits; i++) await bridge.emit('e2e:fan', 'x'.repeat(bytes));
    await done;
    return { ms: performance.now() - started, heard, taken };
  };
  // Store calls whose value is one object of \`keys\` keys, one after another.
  ops.manyKeys = async ({ keys, calls }) => {
    const rid = await bridge.invoke('store|load', { path: 'many-keys.json', options: { autoSave: false } });
    const value = {};
    for (let i = 0; i < keys; i++) value['k' + String(i).padStart(7, '0')] = i;
    const outcomes = [];
    const started = performance.now();
    for (let i = 0; i < calls; i++) outcomes.push(await bridge.invoke('store|set', { rid, key: 'v' + i, value }).then(() => 'answered', text));
    return { ms: performance.now() - started, outcomes };
  };
  // The island's probe: one small call after another until told to stop.
  let probing = null;
  ops.startProbe = () => {
    const stats = { waits: [], running: true };
    probing = stats;
    (async () => {
      while (stats.running) {
        const t = performance.now();
        await bridge.invoke('window|is_visible', { label: 'island' });
        stats.waits.push(performance.now() - t);
      }
    })();
    return true;
  };
  // How long the probe's calls waited: the slowest, and the one nine in ten beat.
  ops.stopProbe = () => {
    probing.running = false;
    const waits = probing.waits.slice().sort((a, b) => a - b);
    const at = (share) => (waits.length ? waits[Math.min(waits.length - 1, Math.floor(share * waits.length))] : 0);
    return { count: waits.length, max: at(1), p90: at(0.9) };
  };
})();
`;

describe('large replies', () => {
  let app;
  let xdg;
  const hugeKey = 1024 * 1024;
  before(async () => {
    xdg = makeXdg();
    const stores = path.join(xdg.appData, 'stores');
    mkdirSync(stores, { recursive: true });
    writeFileSync(path.join(stores, 'huge-key.json'), JSON.stringify({ ['k'.repeat(hugeKey)]: 1 }));
    app = await startApp({ script: SCRIPT, xdg });
    await app.ready('main');
    await app.ready('island');
  });
  after(async () => {
    await app?.stop();
    if (xdg) removeTree(xdg.root);
  });

  test('a huge store key, store value or event payload is refused with a text naming the bound', async () => {
    const rid = await app.invoke('main', 'store|load', { path: 'bounds.json', options: { autoSave: false } });
    const cases = [
      { cmd: 'store|set', args: { rid, value: 1 }, key: 'key', bytes: 1024 * 1024, text: /store key is 1048576 bytes long; at most 1024 bytes are allowed/ },
      { cmd: 'store|set', args: { rid, key: 'k' }, key: 'value', bytes: 3 * 1024 * 1024, text: /at most 2097152 bytes are allowed/ },
      { cmd: 'event|emit', args: { event: 'e2e:big' }, key: 'payload', bytes: 1024 * 1024, text: /event payload .* at most 262144 bytes are allowed/ },
      { cmd: 'event|emit_to', args: { event: 'e2e:big', target: 'island' }, key: 'payload', bytes: 1024 * 1024, text: /at most 262144 bytes are allowed/ },
    ];
    for (const c of cases) {
      const text = await app.page('main', 'bigValue', c, { timeout: 20000 });
      assert.match(text, c.text, c.cmd);
    }
    // At the bounds themselves the calls are answered.
    assert.equal(await app.page('main', 'bigValue', { cmd: 'store|set', args: { rid, value: 1 }, key: 'key', bytes: 1024 }), 'answered');
    assert.equal(await app.page('main', 'bigValue', { cmd: 'event|emit', args: { event: 'e2e:big' }, key: 'payload', bytes: 200 * 1024 }), 'answered');
  });

  // A page call is parsed on the main loop before anything can refuse it, so
  // its cost must grow with its size and no faster: one call of 100,000 keys
  // takes about as long as ten of 10,000 (it took ten times as long, seconds
  // in which no window was answered). The figure is printed beside its goal;
  // \`make bench\` prints it too.
  // Both are timed with the island's probe running, in turns, and the best of
  // each compared, so neither meets a load the other did not.
  test('the island is answered during a page call of 100,000 keys', async () => {
    const probed = async (args) => {
      await app.page('island', 'startProbe');
      const run = await app.page('main', 'manyKeys', args, { timeout: 180000 });
      return { ...run, probe: await app.page('island', 'stopProbe') };
    };
    const tenths = [];
    const wholes = [];
    for (let turn = 0; turn < 3; turn++) {
      tenths.push(await probed({ keys: 10000, calls: 10 }));
      wholes.push(await probed({ keys: 100000, calls: 1 }));
    }
    const best = (runs) => runs.reduce((a, b) => (b.ms < a.ms ? b : a));
    const [tenth, whole] = [best(tenths), best(wholes)];
    const figures = `answered in ${Math.round(whole.ms)} ms (goal ≤ 100 ms), ten calls of 10,000 keys in ${Math.round(tenth.ms)} ms; ` +
      `island: ${wholes.map((w) => `${w.probe.count} calls, slowest ${Math.round(w.probe.max)} ms`).join('; ')}`;
    console.log(`# a page call of 100,000 keys: ${figures}`);
    assert.deepEqual([...new Set([...tenths, ...wholes].flatMap((r) => r.outcomes))], ['answered'], figures);
    assert.ok(whole.ms < 4 * tenth.ms, figures);
    for (const w of wholes) assert.ok(w.probe.count >= 1, `the island's calls went on: ${figures}`);
  });

  // While the burst runs the island's calls go on being answered: nine in ten
  // wait less than a twentieth of the burst, which scales with the machine as
  // the burst does, and none for half of it. (Held by the main loop, one waited
  // for most of it.) A busy machine may hold up a call or two now and then, so
  // the slowest is only printed beside its goal of 100 ms, as `make bench` does.
  const bursts = [
    ['1,000 parallel key reads of a store holding a 1 MiB key', 'storeBurst', { calls: 1000 }, (r) => r.sizes === 1000 * hugeKey],
    ['1 MiB of events (four at the payload bound) to up to 256 listeners', 'fanOut', { listeners: 256, emits: 4, bytes: 256 * 1024 - 2 },
      (r) => r.taken >= 200 && r.heard === r.taken * 4],
  ];
  for (const [name, op, args, complete] of bursts) {
    test(`the island is answered during ${name}`, async () => {
      await app.page('island', 'startProbe');
      const burst = await app.page('main', op, args, { timeout: 180000 });
      const probe = await app.page('island', 'stopProbe');
      const figures = `burst ${Math.round(burst.ms)} ms; island: ${probe.count} calls, nine in ten within ${Math.round(probe.p90)} ms, ` +
        `slowest ${Math.round(probe.max)} ms (goal ≤ 100 ms)`;
      console.log(`# ${name}: ${figures}`);
      assert.ok(complete(burst), `every answer arrived whole: ${JSON.stringify(burst)}`);
      assert.ok(probe.count >= 3, `the island's calls went on during the burst: ${figures}`);
      assert.ok(probe.p90 < burst.ms / 20, figures);
      assert.ok(probe.max < burst.ms / 2, figures);
    });
  }
});
