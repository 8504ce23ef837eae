// Bursts against the real executable: links and reveals wait on the desktop
// without stalling the host, every call settles even when the desktop never
// answers, reveals stay inside the program's folders, and a page cannot pile
// up event listeners.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { limit, makeXdg, removeTree, startApp } from './lib/app.mjs';
import { heldCalls, installHeldHandler, startHeldPeer } from './lib/held-peer.mjs';

// Page ops: start calls and keep their promises, answer a probe while they wait.
const SCRIPT = `
(() => {
  const { ops, bridge } = window.__e2e;
  const held = [];
  const text = (e) => String((e && e.message) || e);
  ops.startHeld = async ({ calls }) => {
    const settled = [];
    for (const { cmd, args } of calls) {
      const i = held.length;
      held.push(
        bridge.invoke(cmd, args).then(
          () => { settled.push(i); return { ok: true }; },
          (e) => { settled.push(i); return { ok: false, error: text(e) }; },
        ),
      );
    }
    // Another command, sent after the burst, while it waits on the desktop.
    await bridge.invoke('os|platform');
    return { settledBeforeProbe: [...settled], total: held.length };
  };
  ops.heldResults = () => Promise.all(held.splice(0));
  // Starts every call at once; after \`within\` ms, how many settled and how.
  ops.burst = async ({ calls, within }) => {
    let settled = 0;
    const outcomes = {};
    const note = (key) => { settled++; outcomes[key] = (outcomes[key] || 0) + 1; };
    const all = Promise.all(calls.map(({ cmd, args }) => bridge.invoke(cmd, args).then(() => note('ok'), (e) => note(text(e)))));
    await Promise.race([all, new Promise((r) => setTimeout(r, within))]);
    return { settled, outcomes };
  };
  ops.listenUntilRefused = async ({ event, limit }) => {
    const ids = [];
    for (let i = 0; i < limit; i++) {
      try {
        ids.push(await bridge.invoke('event|listen', { event, handler: 1000000 + i }));
      } catch (e) {
        return { ids, error: text(e) };
      }
    }
    return { ids, error: null };
  };
})();
`;

describe('bursts', () => {
  let app;
  let peer;
  let xdg;
  let peerLog;
  const peerCalls = () => heldCalls(peerLog);

  before(async () => {
    xdg = makeXdg();
    peerLog = path.join(xdg.root, 'peer.log');
    installHeldHandler(xdg);
    peer = await startHeldPeer(peerLog);
    app = await startApp({ xdg, script: SCRIPT });
    await app.ready('main');
    await app.ready('island');
  });
  after(async () => {
    await app?.stop();
    peer?.kill('SIGTERM');
    if (xdg) removeTree(xdg.root);
  });

  test('a burst of links waits on the handler while other commands are answered', async () => {
    const urls = Array.from({ length: 60 }, (_, i) => `https://sorvel.app/burst/${i}`);
    const started = await app.page('main', 'startHeld', { calls: urls.map((url) => ({ cmd: 'opener|open_url', args: { url } })) });
    // The probe came back while launches were still waiting for the handler.
    assert.ok(started.settledBeforeProbe.length < started.total, 'some launches are still pending');
    const early = new Set(started.settledBeforeProbe);
    await app.waitUntil(() => peerCalls().length >= started.total - early.size, {
      timeout: 30000,
      what: 'the handler saw every launch that was let through',
    });
    peer.kill('SIGUSR1');
    const results = await app.page('main', 'heldResults');
    results.forEach((r, i) => {
      if (early.has(i)) {
        // Answered at once: refused because too many were already waiting.
        assert.equal(r.ok, false, `launch ${i}`);
        assert.match(r.error, /too many links/, `launch ${i}`);
      } else {
        // Let through: opened, however long the handler took (a slow machine
        // waits past the page's bound, which is no refusal).
        assert.deepEqual(r, { ok: true }, `launch ${i}`);
      }
    });
    const opened = peerCalls().filter((c) => c.method === 'Open').flatMap((c) => c.args);
    assert.deepEqual(
      opened.sort(),
      urls.filter((_, i) => !early.has(i)).sort(),
    );
  });

  test('revealing files waits on the file manager without holding up other commands', async () => {
    writeFileSync(peerLog, '');
    mkdirSync(xdg.appData, { recursive: true });
    const files = ['a.txt', 'b.txt', 'c.txt'].map((name) => {
      const file = path.join(xdg.appData, name);
      writeFileSync(file, name);
      return file;
    });
    const started = await app.page('main', 'startHeld', {
      calls: files.map((p) => ({ cmd: 'opener|reveal_item_in_dir', args: { path: p } })),
    });
    assert.deepEqual(started.settledBeforeProbe, [], 'no reveal was answered before the probe');
    await app.waitUntil(() => peerCalls().length >= files.length, { timeout: 30000, what: 'ShowItems calls' });
    peer.kill('SIGUSR1');
    const results = await app.page('main', 'heldResults');
    assert.equal(results.length, files.length);
    assert.deepEqual(
      peerCalls().flatMap((c) => c.args).sort(),
      files.map((f) => `file://${f}`).sort(),
    );
    assert.ok(results.every((r) => r.ok), JSON.stringify(results));
  });

  test('every call of a 1,000-call burst settles though the desktop never answers', async () => {
    mkdirSync(xdg.appData, { recursive: true });
    const file = path.join(xdg.appData, 'burst.txt');
    writeFileSync(file, 'x');
    // The file manager's calls time out by themselves; the link handler holds its calls to the end.
    const bursts = {
      'opener|reveal_item_in_dir': () => ({ path: file }),
      'opener|open_url': (i) => ({ url: `https://sorvel.app/flood/${i}` }),
    };
    for (const [cmd, args] of Object.entries(bursts)) {
      const calls = Array.from({ length: 1000 }, (_, i) => ({ cmd, args: args(i) }));
      // The desktop's own time-outs take a few seconds of this; the rest only catches a hang.
      const { settled, outcomes } = await app.page('main', 'burst', { calls, within: limit(10000) }, { timeout: 30000 });
      assert.equal(settled, 1000, `${cmd}: ${JSON.stringify(outcomes)}`);
      // Nothing but the handler's answer or the cap's refusal.
      for (const outcome of Object.keys(outcomes)) assert.match(outcome, /^ok$|too many links|failed to open/, cmd);
      assert.ok((outcomes[Object.keys(outcomes).find((k) => /too many links/.test(k))] || 0) > 0, `${cmd} met the cap`);
    }
    peer.kill('SIGUSR1');
  });

  test('revealing anything outside the program\'s folders is refused before the file manager hears of it', async () => {
    writeFileSync(peerLog, '');
    const outside = path.join(xdg.root, 'outside.txt');
    writeFileSync(outside, 'x');
    mkdirSync(xdg.appData, { recursive: true });
    const link = path.join(xdg.appData, 'link-out');
    if (!existsSync(link)) symlinkSync(outside, link);
    for (const p of [outside, '/etc/passwd', path.join(xdg.appData, '..', '..', 'outside.txt'), link, `${xdg.appData}-other/x`]) {
      await assert.rejects(app.invoke('main', 'opener|reveal_item_in_dir', { path: p }), /outside the program's folders/, p);
    }
    // A file of ours is still shown.
    const ours = path.join(xdg.appData, 'ours.txt');
    writeFileSync(ours, 'x');
    const shown = app.invoke('main', 'opener|reveal_item_in_dir', { path: ours });
    await app.waitUntil(() => peerCalls().length >= 1, { timeout: 30000, what: 'ShowItems for our file' });
    peer.kill('SIGUSR1');
    await shown.catch(() => {});
    assert.deepEqual(peerCalls().flatMap((c) => c.args), [`file://${ours}`]);
  });

  test('listeners per window are capped; the other window and freed slots are unaffected', async () => {
    const main = await app.page('main', 'listenUntilRefused', { event: 'e2e:cap', limit: 5000 });
    assert.ok(main.ids.length > 0);
    assert.match(main.error ?? 'never refused', /too many event listeners/);
    // Another window has its own allowance.
    assert.equal(await app.invoke('island', 'event|listen', { event: 'e2e:cap', handler: 7 }) > 0, true);
    // Freeing one makes room for exactly one more.
    await app.invoke('main', 'event|unlisten', { event: 'e2e:cap', eventId: main.ids[0] });
    const again = await app.page('main', 'listenUntilRefused', { event: 'e2e:cap', limit: 5000 });
    assert.equal(again.ids.length, 1);
    assert.match(again.error, /too many event listeners/);
    // Emitting to the full window still works and reaches its listeners.
    await app.invoke('main', 'event|emit', { event: 'e2e:cap', payload: 'x'.repeat(1024) });
  });
});
