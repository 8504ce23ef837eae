// The page bridge against the real executable: calls made the moment a page
// starts are answered in every launch, and hostile arguments get a short
// refusal instead of crashing or flooding the host.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { PageError, repoRoot, startApp } from './lib/app.mjs';

// Every program command with the keys of its arguments, read from the table
// the build generates for the page.
function commandTable() {
  const source = readFileSync(path.join(repoRoot, 'web/shell/commands.ts'), 'utf8');
  const body = source.slice(source.indexOf('export interface CommandArgs'));
  return [...body.matchAll(/^  ([a-z_]+): (\{[^}]*\}|Record<string, never>);$/gm)].map(([, name, type]) => ({
    name,
    keys: [...type.matchAll(/([A-Za-z]+)\??:/g)].map((m) => m[1]),
  }));
}

// Every facility call, with the keys the page wrappers send it (web/shell/*.ts),
// else the keys facilities read most.
function facilityTable() {
  const { facilities } = JSON.parse(readFileSync(path.join(repoRoot, 'config/permissions.json'), 'utf8'));
  const sent = new Map();
  const dir = path.join(repoRoot, 'web/shell');
  for (const file of readdirSync(dir).filter((f) => f.endsWith('.ts') && !f.includes('.test.') && !f.includes('.fake.'))) {
    const text = readFileSync(path.join(dir, file), 'utf8');
    for (const [, cmd, args] of text.matchAll(/invoke(?:<[^>]*>)?\(\s*'([a-z-]+\|[a-z_]+)'\s*,\s*\{([^}]*)\}/g)) {
      const keys = [...args.matchAll(/(?:^|,)\s*([A-Za-z]+)\s*(?=[:,]|$)/g)].map((m) => m[1]);
      sent.set(cmd, [...new Set([...(sent.get(cmd) || []), ...keys])]);
    }
  }
  const common = ['label', 'path', 'text', 'url'];
  return Object.entries(facilities).flatMap(([facility, { commands }]) =>
    commands.map((c) => {
      const name = `${facility}|${c}`;
      return { name, keys: sent.get(name)?.length ? sent.get(name) : common };
    }),
  );
}

// Calls the drive leaves out, each for what it would do to the session.
const NOT_DRIVEN = {
  'process|exit': 'ends the program',
  'process|restart': 'ends the program',
  'dialog|save': 'waits for the user',
  'dialog|open': 'waits for the user',
  'dialog|message': 'waits for the user',
  'dialog|ask': 'waits for the user',
  'dialog|confirm': 'waits for the user',
  insertion_insert_at_cursor: 'would type a megabyte of keystrokes into the session',
};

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
        // Every call with each of its keys holding the same huge text; a few at a time.
        window.__e2e.ops.hugeAll = async ({ calls, bytes }) => {
          const big = 'y'.repeat(bytes);
          const results = [];
          const queue = calls.slice();
          const one = async () => {
            for (let c = queue.shift(); c; c = queue.shift()) {
              const args = Object.fromEntries(c.keys.map((k) => [k, big]));
              const settled = await Promise.race([
                window.__e2e.bridge.invoke(c.cmd ?? c.name, args).then(() => ({}), (e) => ({ error: String((e && e.message) || e) })),
                new Promise((r) => setTimeout(() => r({ unsettled: true }), 20000)),
              ]);
              results.push({ name: c.name, ...settled });
            }
          };
          await Promise.all([one(), one(), one(), one()]);
          return results;
        };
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

  test('no command or facility call answers a 1 MB argument with an error longer than 1,000 characters', { timeout: 600000 }, async () => {
    const calls = [...commandTable(), ...facilityTable()].filter((c) => c.keys.length > 0 && !NOT_DRIVEN[c.name]);
    assert.ok(calls.length > 100, `the tables name ${calls.length} calls`);
    const results = await app.page('main', 'hugeAll', { calls, bytes: 1024 * 1024 }, { timeout: 600000 });
    const long = results.filter((r) => r.error !== undefined && r.error.length > 1100);
    assert.deepEqual(long.map((r) => `${r.name}: ${r.error.length} characters: ${r.error.slice(0, 120)}`), []);
    // The drive reached the commands: most refused the value, and said so briefly.
    assert.ok(results.filter((r) => r.error !== undefined).length > calls.length / 2, JSON.stringify(results.slice(0, 5)));
  });

  test('a failure the host gave a code reaches the page with it and its text cut as any; others bring their text alone', async () => {
    const long = '../' + 'x'.repeat(5000) + '.json';
    const cases = [
      { cmd: 'store|load', args: { path: '../prefs.json' }, code: 'not_allowed', text: 'store name "../prefs.json" leaves the application-data folder' },
      { cmd: 'opener|open_url', args: { url: 'file:///etc/passwd' }, code: 'not_allowed', text: 'scheme not allowed by the opener: file:///etc/passwd' },
      { cmd: 'window|show', args: { label: 'nope' }, code: undefined, text: 'window not found: nope' },
    ];
    for (const c of cases) {
      const error = await app.invoke('main', c.cmd, c.args).then(
        (value) => assert.fail(`${c.cmd} answered ${JSON.stringify(value)}`),
        (e) => e,
      );
      assert.deepEqual([error.message, error.code, error.data], [c.text, c.code, c.code === undefined ? undefined : null], c.cmd);
    }
    const cut = await app.invoke('main', 'store|load', { path: long }).catch((e) => e);
    assert.equal(cut.code, 'not_allowed');
    assert.ok(cut.message.length < 400 && cut.message.startsWith('store name "../xxx'), cut.message.slice(0, 300));
  });

  test('a window call whose label is not a string is refused and leaves the calling window alone', async () => {
    for (const label of [5, true, null, {}, ['main'], { label: 'main' }]) {
      const text = await refusal(app.invoke('main', 'window|hide', { label }));
      assert.match(text, /^invalid args `label` for command `window\|hide`: invalid type: .+, expected a string$/, JSON.stringify(label));
      assert.equal(await app.invoke('main', 'window|is_visible', { label: 'main' }), true, JSON.stringify(label));
    }
    // No label at all still means the calling window.
    assert.equal(await app.invoke('main', 'window|is_visible', {}), true);
  });
});
