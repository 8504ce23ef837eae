// How the real executable loads its pages at start: every embedded file is
// asked of the scheme once (the second page and the parser reuse what the
// first asked for), and the hidden island's page waits for the main page.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { startApp } from './lib/app.mjs';

// Wall-clock times: both pages run in one web process, so one clock. The main
// page also reports when its feature boots have loaded (they follow the first screen).
const script = `
  window.__e2e && window.__e2e.mark('document-start', Date.now());
  window.addEventListener('load', () => window.__e2e && window.__e2e.mark('load', Date.now()));
  if (window.__SORVEL_BRIDGE__ && window.__SORVEL_BRIDGE__.meta.windowLabel === 'main') {
    const poll = setInterval(() => {
      if (window.__SORVEL_DEV__ && window.__SORVEL_DEV__.auth) {
        clearInterval(poll);
        window.__e2e.mark('boots', Date.now());
      }
    }, 20);
  }`;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe('pages at start', () => {
  let app;
  before(async () => {
    app = await startApp({ script, env: { SORVEL_LOG_ASSET_REQUESTS: '1' } });
    await app.ready('main');
    await app.ready('island');
    await app.waitForMark('boots', { window: 'main', timeout: 20000 });
    // A second request of a file would come late (fonts, a lazy chunk's own
    // imports); what must come has come with the boots. The pause lets repeats show up.
    await sleep(1000);
  });
  after(async () => {
    await app?.stop();
  });

  test('each embedded file is asked of the scheme once, across both pages', () => {
    const counts = new Map();
    for (const line of app.stderrLines) {
      const m = line.match(/^\[scheme\] request (\S+)$/);
      if (m) counts.set(m[1], (counts.get(m[1]) ?? 0) + 1);
    }
    assert.ok(counts.has('/index.html') && counts.has('/island.html'), `requests seen: ${[...counts.keys()].join(' ')}`);
    assert.ok([...counts.keys()].some((p) => p.endsWith('.css')), 'the style sheet is among them');
    const repeated = [...counts].filter(([, n]) => n > 1).map(([p, n]) => `${p} ×${n}`);
    assert.deepEqual(repeated, [], 'files asked for more than once');
  });

  test('the island page starts only once the main page has loaded', () => {
    const [mainLoad] = app.findMarks('load', { window: 'main' });
    const [islandStart] = app.findMarks('document-start', { window: 'island' });
    assert.ok(mainLoad && islandStart, 'both marks were seen');
    assert.ok(islandStart.data >= mainLoad.data, `island started ${mainLoad.data - islandStart.data} ms before main's load event`);
  });
});
