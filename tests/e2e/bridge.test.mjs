// The page bridge against the real executable: calls made the moment a page
// starts are answered in every launch, and hostile arguments get a short
// refusal instead of crashing or flooding the host.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { PageError, startApp } from './lib/app.mjs';

// Runs at document start, right after the harness prelude: a command, a
// subscription and an emit that the subscription must hear, before the page
// has parsed anything.
const atStart = `
  (() => {
    const { bridge, mark } = window.__e2e;
    const text = (e) => (typeof e === 'string' ? e : String(e && e.message || e));
    const label = bridge.meta.windowLabel;
    const heard = new Promise((resolve) => {
      bridge.listen('e2e:at-start:' + label, (e) => resolve(e.payload)).then(
        () => bridge.emit('e2e:at-start:' + label, { from: label }),
        (e) => resolve({ error: text(e) }),
      );
    });
    // Each window calls a command its capability grants it.
    const command = label === 'island' ? 'island_metrics' : 'fingerprint_get';
    Promise.all([bridge.invoke(command), heard]).then(
      ([answer, payload]) => mark('at-start', { command, answer, payload }),
      (e) => mark('at-start', { error: text(e) }),
    );
  })();
`;

test('calls, listens and emits made at document start are answered in 30 launches in a row', async () => {
  const LAUNCHES = 30;
  const failures = [];
  let fingerprint = null;
  for (let i = 0; i < LAUNCHES; i++) {
    const app = await startApp({ script: atStart, drive: false });
    try {
      for (const window of ['main', 'island']) {
        const got = await app.waitForMark('at-start', { window, timeout: 20000 }).catch((e) => ({ data: { lost: e.message.split('\n')[0] } }));
        const { data } = got;
        if (data.lost || data.error) {
          failures.push(`launch ${i + 1} ${window}: ${data.lost || data.error}`);
          continue;
        }
        if (data.command === 'fingerprint_get') {
          assert.match(data.answer, /^[0-9a-f]{64}$/);
          fingerprint ??= data.answer;
          assert.equal(data.answer, fingerprint);
        } else {
          assert.ok(Array.isArray(data.answer) && data.answer.length > 0, JSON.stringify(data.answer));
        }
        assert.deepEqual(data.payload, { from: window });
      }
    } finally {
      await app.stop();
    }
  }
  assert.deepEqual(failures, [], `${failures.length} of ${LAUNCHES * 2} start-up calls were not answered`);
});

describe('arguments a page should never send', () => {
  let app;
  before(async () => {
    app = await startApp({
      // Built as text in the page: the page's own JSON.stringify gives up long
      // before these depths, but any script of the page can hand the relay a text.
      script: `
        let rawId = 2 ** 40;
        window.__e2e.ops.deep = ({ cmd, kind, depth, key, raw }) => {
          if (!raw) {
            let value = 0;
            for (let i = 0; i < depth; i++) value = kind === 'array' ? [value] : { v: value };
            return window.__e2e.bridge.invoke(cmd, { [key]: value });
          }
          const id = rawId++;
          const [open, close] = kind === 'array' ? ['[', ']'] : ['{"v":', '}'];
          const text = JSON.stringify({ id, cmd, args: {} }).slice(0, -2) + JSON.stringify(key) + ':' +
            open.repeat(depth) + '0' + close.repeat(depth) + '}}';
          return new Promise((resolve, reject) => {
            const onReply = (event) => {
              const reply = JSON.parse(event.detail);
              if (reply.id !== id) return;
              document.removeEventListener('sorvel-ipc-reply', onReply);
              if (reply.ok) resolve(reply.value);
              else reject(reply.error);
            };
            document.addEventListener('sorvel-ipc-reply', onReply);
            document.dispatchEvent(new CustomEvent('sorvel-ipc-call', { detail: text }));
          });
        };
        window.__e2e.ops.lone = ({ cmd, key }) => window.__e2e.bridge.invoke(cmd, { [key]: 'a\\ud800b' });
        window.__e2e.ops.huge = ({ cmd, key, bytes }) => window.__e2e.bridge.invoke(cmd, { [key]: 'x'.repeat(bytes) });
      `,
    });
    await app.ready('main');
  });
  after(async () => {
    await app?.stop();
  });

  const refusal = (promise) =>
    promise.then(
      (value) => assert.fail(`answered ${JSON.stringify(value)}`),
      (error) => {
        assert.ok(error instanceof PageError, String(error));
        return error.message;
      },
    );

  test('nesting thousands of levels deep is refused with a text naming the argument, and the host lives on', async () => {
    const cases = [
      { cmd: 'no_such_command', kind: 'object', depth: 10000, key: 'payload', raw: true },
      { cmd: 'no_such_command', kind: 'array', depth: 50000, key: 'payload', raw: true },
      { cmd: 'store|set', kind: 'object', depth: 10000, key: 'value', raw: true },
      { cmd: 'event|emit', kind: 'array', depth: 50000, key: 'payload', raw: true },
      // Past the bound through the bridge's own invoke: the same refusal.
      { cmd: 'launch_set', kind: 'object', depth: 200, key: 'enabled' },
    ];
    for (const c of cases) {
      const text = await refusal(app.page('main', 'deep', c, { timeout: 20000 }));
      assert.equal(text, `invalid args \`${c.key}\` for command \`${c.cmd}\`: nested deeper than 128 levels`, JSON.stringify(c));
    }
    // Nesting well inside the bound still reaches the command.
    const shallow = await refusal(app.page('main', 'deep', { cmd: 'launch_set', kind: 'object', depth: 20, key: 'enabled' }));
    assert.match(shallow, /^invalid args `enabled` for command `launch_set`: invalid type: map/);
    assert.match(await app.invoke('main', 'fingerprint_get'), /^[0-9a-f]{64}$/);
    assert.equal(app.exitInfo, null);
  });

  test('a lone surrogate names the argument that holds it', async () => {
    for (const [cmd, key] of [
      ['secrets_get', 'provider'],
      ['window|show', 'label'],
    ]) {
      const text = await refusal(app.page('main', 'lone', { cmd, key }));
      assert.equal(text, `invalid args \`${key}\` for command \`${cmd}\`: a string holds a lone surrogate`);
    }
  });

  test('a huge value comes back cut, not whole', async () => {
    const bytes = 5 * 1024 * 1024;
    for (const [cmd, key] of [
      ['launch_set', 'enabled'],
      ['window|show', 'label'],
    ]) {
      const text = await refusal(app.page('main', 'huge', { cmd, key, bytes }, { timeout: 20000 }));
      assert.ok(text.length < 400, `${cmd}: ${text.length} characters: ${text.slice(0, 300)}`);
      assert.ok(text.includes(String(bytes)), `${cmd} says how long the value was: ${text}`);
    }
    const name = 'n'.repeat(bytes);
    const text = await refusal(app.invoke('main', name, {}, { timeout: 20000 }));
    assert.ok(text.length < 400 && text.startsWith('Command nnn'), text.slice(0, 300));
  });

  test('a window call whose label is not a string is refused and leaves the calling window alone', async () => {
    for (const label of [5, true, null, {}, ['main'], { label: 'main' }]) {
      const text = await refusal(app.invoke('main', 'window|hide', { label }));
      assert.equal(text, 'invalid args `label` for command `window|hide`: expected a string', JSON.stringify(label));
      assert.equal(await app.invoke('main', 'window|is_visible', { label: 'main' }), true, JSON.stringify(label));
    }
    // No label at all still means the calling window.
    assert.equal(await app.invoke('main', 'window|is_visible', {}), true);
  });
});
