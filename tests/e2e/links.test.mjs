// sorvel: links opened by the desktop, in the real executable: at start the
// program makes itself the opener of its scheme in the user's folders (and
// leaves every other scheme alone), so `xdg-open` hands a link to the running
// instance, whose page opens it, or starts the program with it.
// Runs in tests/desktop/session.sh (xdg-open needs DISPLAY for scheme openers).
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import { binary, limit, makeXdg, removeTree, startApp } from './lib/app.mjs';
import { DEMO, SIGN_IN_OP, startPeer } from './lib/dictation.mjs';

const run = promisify(execFile);
const LINK = 'sorvel://settings/api-keys';
const OTHER_DEFAULTS = '[Added Associations]\ntext/html=web.desktop;\n\n[Default Applications]\nx-scheme-handler/https=web.desktop\n';

const PATH_OP = `
(() => {
  const e2e = window.__e2e;
  if (!e2e || e2e.label !== 'main') return;
  e2e.ops.path = () => location.pathname;
  e2e.ops.goHome = async () => {
    await e2e.bridge.emit('app:navigate', { route: '/history' });
    return location.pathname;
  };
})();`;

describe('sorvel links opened by the desktop', { skip: !process.env.DISPLAY && 'needs tests/desktop/session.sh' }, () => {
  let backend;
  let xdg;
  let app;
  const entryFile = () => path.join(xdg.data, 'applications', 'app.sorvel.desktop');
  const mimeapps = () => path.join(xdg.config, 'mimeapps.list');
  const start = (options = {}) =>
    startApp({ xdg, env: { SORVEL_API_BASE: backend.url }, script: SIGN_IN_OP + PATH_OP, ...options });
  const openerEnv = () => ({ ...app.env });

  before(async () => {
    backend = await startPeer('backend', ['--demo']);
    xdg = makeXdg();
    mkdirSync(xdg.config, { recursive: true });
    writeFileSync(mimeapps(), OTHER_DEFAULTS);
    app = await start();
    await app.ready('main');
    await app.page('main', 'signIn', DEMO, { timeout: 20000 });
  });

  after(async () => {
    await app?.stop();
    await backend?.stop();
    if (xdg) removeTree(xdg.root);
  });

  async function waitForPath(want, timeout = 20000) {
    const end = Date.now() + limit(timeout);
    let last;
    for (;;) {
      last = await app.page('main', 'path').catch(() => null);
      if (last === want) return last;
      if (Date.now() > end) throw new Error(`main stayed on ${last}, not ${want}\n${app.tail()}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  test('at start the program is the default opener of sorvel: links; other schemes keep theirs', async () => {
    await app.waitUntil(() => existsSync(entryFile()) && readFileSync(mimeapps(), 'utf8').includes('sorvel'), {
      what: 'the desktop entry and the default',
    });
    const entry = readFileSync(entryFile(), 'utf8');
    assert.match(entry, /^MimeType=x-scheme-handler\/sorvel;$/m);
    assert.equal(entry.match(/^Exec=(.*)$/m)[1], `${realpathSync(binary)} %u`);
    assert.equal(
      readFileSync(mimeapps(), 'utf8'),
      `${OTHER_DEFAULTS}x-scheme-handler/sorvel=app.sorvel.desktop\n`,
      'the https default and the other group are kept',
    );
    // GIO reads the same default.
    const { stdout } = await run('gio', ['mime', 'x-scheme-handler/sorvel'], { env: openerEnv() });
    assert.match(stdout, /Default application for .x-scheme-handler\/sorvel.: app\.sorvel\.desktop/);
  });

  test('xdg-open with the program running hands it the link and the page opens it', async () => {
    await app.page('main', 'goHome');
    await waitForPath('/history');
    await app.listen('main', 'deep-link://new-url');
    // Rejects when xdg-open finds no opener or the launch fails.
    await run('xdg-open', [LINK], { env: openerEnv() });
    await waitForPath('/api-keys');
    // The event's mark comes on the program's output, apart from the page's answers: it may trail the path.
    await app.waitUntil(() => app.events('main', 'deep-link://new-url').length >= 1, { what: 'the link event' });
    assert.deepEqual(app.events('main', 'deep-link://new-url').map((e) => e.payload), [[LINK]]);
    assert.equal(app.findMarks('ready', { window: 'main' }).length, 1, 'the same page, not a new start');
  });

  test('xdg-open with no program running starts it with the link, and the page opens it at start', async () => {
    await app.stop();
    app = await start({ launcher: 'xdg-open', args: [LINK] });
    await app.ready('main');
    await waitForPath('/api-keys');
    assert.deepEqual(await app.invoke('main', 'deep-link|get_current'), [LINK]);
  });
});
