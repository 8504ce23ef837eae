// The page bridge and its relay as the binary embeds them, run in two script
// worlds that share one document, with a host stand-in behind the relay. No
// app is started: this covers the orders and failures the real web view
// cannot be made to show on purpose.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { afterEach, beforeEach, describe, mock, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const ipc = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../src/shell/ipc');
const bridgeSource = readFileSync(path.join(ipc, 'bridge.js'), 'utf8');
const relaySource = readFileSync(path.join(ipc, 'relay.js'), 'utf8');

// Timers are looked up at call time, so the mocked clock drives both worlds.
function world(document, extra = {}) {
  const global = {
    document,
    EventTarget,
    CustomEvent,
    console,
    setTimeout: (...a) => setTimeout(...a),
    clearTimeout: (...a) => clearTimeout(...a),
    ...extra,
  };
  global.window = global;
  return vm.createContext(global);
}

// A host that answers every call with its own handling, by default echoing the command.
function hostStandIn(answer = (call) => ({ id: call.id, ok: true, value: call.cmd })) {
  const calls = [];
  return {
    calls,
    handler: {
      postMessage(text) {
        const call = JSON.parse(text);
        calls.push(call);
        return Promise.resolve().then(() => {
          const reply = answer(call);
          return typeof reply === 'string' || reply === undefined ? reply : JSON.stringify(reply);
        });
      },
    },
  };
}

function page({ relayFirst, host, withHandler = true }) {
  const document = new EventTarget();
  const pageWorld = world(document);
  const relayWorld = world(document, withHandler ? { webkit: { messageHandlers: { sorvel: host.handler } } } : {});
  const installBridge = () => vm.runInContext(`${bridgeSource}(${JSON.stringify({ windowLabel: 'main' })});`, pageWorld);
  const installRelay = () => vm.runInContext(relaySource, relayWorld);
  return {
    pageWorld,
    relayWorld,
    installBridge,
    installRelay,
    get bridge() {
      return pageWorld.__SORVEL_IPC__;
    },
    first: relayFirst ? installRelay : installBridge,
    second: relayFirst ? installBridge : installRelay,
  };
}

const settled = (promise) =>
  promise.then(
    (value) => ({ value }),
    (error) => ({ error }),
  );
const turn = () => new Promise((r) => setImmediate(r));

describe('page bridge and relay', () => {
  beforeEach(() => mock.timers.enable({ apis: ['setTimeout', 'Date'], now: 0 }));
  afterEach(() => mock.timers.reset());

  for (const relayFirst of [false, true]) {
    test(`calls made before the ${relayFirst ? 'bridge' : 'relay'} starts are all sent once both run, in order`, async () => {
      const host = hostStandIn();
      const p = page({ relayFirst, host });
      p.first();
      if (relayFirst) p.second();
      // The page's own script at document start, before or after the relay.
      const early = () => [p.bridge.invoke('a'), p.bridge.invoke('b', { n: 1 }), p.bridge.emit('e', { x: 1 })];
      let calls;
      if (relayFirst) {
        calls = early();
      } else {
        calls = early();
        await turn();
        assert.equal(host.calls.length, 0, 'nothing can be sent before the relay runs');
        p.second();
      }
      const results = await Promise.all(calls.map(settled));
      assert.deepEqual(results, [{ value: 'a' }, { value: 'b' }, { value: undefined }]);
      assert.deepEqual(host.calls.map((c) => c.cmd), ['a', 'b', 'event|emit']);
      assert.deepEqual(host.calls[1].args, { n: 1 });
    });
  }

  test('a relay that starts before its handler exists sends the held calls once the handler appears', async () => {
    const host = hostStandIn();
    const p = page({ relayFirst: false, host, withHandler: false });
    p.installBridge();
    const call = settled(p.bridge.invoke('late'));
    p.installRelay();
    mock.timers.tick(500);
    p.relayWorld.webkit = { messageHandlers: { sorvel: host.handler } };
    mock.timers.tick(100);
    assert.deepEqual(await call, { value: 'late' });
  });

  test('held calls fail with a text, after a bounded wait, when the relay never becomes ready', async () => {
    const host = hostStandIn();
    const p = page({ relayFirst: false, host, withHandler: false });
    p.installBridge();
    p.installRelay();
    let done = 0;
    const held = [p.bridge.invoke('one'), p.bridge.listen('ev', () => {})].map((call) => settled(call).finally(() => done++));
    mock.timers.tick(1000);
    await turn();
    assert.equal(done, 0, 'a slow start is waited for');
    mock.timers.tick(60000);
    for (const result of await Promise.all(held)) {
      assert.equal(typeof result.error, 'string');
      assert.match(result.error, /not become ready/);
    }
    assert.equal(host.calls.length, 0);
  });

  test('every host failure settles the call with a text', async () => {
    const cases = [
      { name: 'the host refuses the message', answer: () => Promise.reject(new Error('malformed call')), error: 'malformed call' },
      { name: 'the reply is not text', answer: () => 42, error: 'malformed host reply' },
      { name: 'the host answers an error', answer: (c) => ({ id: c.id, ok: false, error: 'disk full' }), error: 'disk full' },
    ];
    for (const c of cases) {
      const host = hostStandIn();
      host.handler.postMessage = (text) => Promise.resolve().then(() => {
        const reply = c.answer(JSON.parse(text));
        return typeof reply === 'object' && !(reply instanceof Promise) ? JSON.stringify(reply) : reply;
      });
      const p = page({ relayFirst: true, host });
      p.installRelay();
      p.installBridge();
      assert.deepEqual(await settled(p.bridge.invoke('x', { big: 'y'.repeat(1000) })), { error: c.error }, c.name);
    }
  });

  test('a relay without a host answers at once instead of holding the call', async () => {
    const host = hostStandIn();
    const p = page({ relayFirst: true, host });
    p.installRelay();
    p.installBridge();
    delete p.relayWorld.webkit;
    assert.deepEqual(await settled(p.bridge.invoke('gone')), { error: 'the host bridge is not available' });
  });

  // A channel per capture or per Escape binding: one the page has closed must
  // not be kept (with its handler's whole scope) for the life of the document.
  test('a closed channel hears nothing more and its handler is let go', async () => {
    const host = hostStandIn();
    const p = page({ relayFirst: true, host });
    p.installRelay();
    p.installBridge();
    const heard = [];
    const channel = new p.bridge.Channel((message) => heard.push(message));
    const other = new p.bridge.Channel((message) => heard.push(`other ${message}`));
    assert.equal(p.bridge.deliver(channel.id, '1'), true);
    channel.close();
    assert.equal(p.bridge.deliver(channel.id, '2'), false, 'the bridge no longer holds the handler');
    assert.equal(p.bridge.deliver(other.id, '3'), true);
    assert.deepEqual(heard, [1, 'other 3']);
  });
});
