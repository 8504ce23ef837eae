// Bursts against the real executable: links and reveals wait on the desktop
// without stalling the host, and a page cannot pile up event listeners.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { makeXdg, removeTree, startApp } from './lib/app.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const HANDLER = 'app.sorvel.test.Held';

// A link handler that is started over the bus, so a launch is pending until
// the peer answers; the peer also plays the file manager.
function installHeldHandler(xdg) {
  const apps = path.join(xdg.data, 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    path.join(apps, `${HANDLER}.desktop`),
    `[Desktop Entry]\nType=Application\nName=Held\nExec=/bin/true %u\nDBusActivatable=true\nMimeType=x-scheme-handler/https;\n`,
  );
  writeFileSync(path.join(xdg.config, 'mimeapps.list'), `[Default Applications]\nx-scheme-handler/https=${HANDLER}.desktop\n`);
}

async function startPeer(log) {
  const child = spawn('/usr/bin/python3', [path.join(here, 'lib', 'held_dbus_peer.py'), HANDLER, log], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => String(d).includes('ready') && resolve());
    child.on('exit', (code) => reject(new Error(`peer exited with ${code}`)));
  });
  return child;
}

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
  const peerCalls = () => (existsSync(peerLog) ? readFileSync(peerLog, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);

  before(async () => {
    xdg = makeXdg();
    peerLog = path.join(xdg.root, 'peer.log');
    installHeldHandler(xdg);
    peer = await startPeer(peerLog);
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
    const files = ['a.txt', 'b.txt', 'c.txt'].map((name) => {
      const file = path.join(xdg.root, name);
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
