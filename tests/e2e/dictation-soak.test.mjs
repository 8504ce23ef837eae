// Sixty dictations in a row, as a user who keeps the app in the tray for days
// dictates: each about a second of speech into the virtual microphone, each
// typed into a focused GTK text window. What one dictation leaves behind in
// the host or in the web process is multiplied by hundreds a day, so the
// anonymous memory of both is read after the 10th (warm: caches, the parked
// microphone, the pages' lazy chunks) and after the 60th, the page's garbage
// collected first each time, and may grow only by a bound below what a kept
// chunk, reply or session per dictation adds up to. The web process runs its
// script engine without the JIT: the JIT's warm-up (10 to 15 MiB over the
// first hundred dictations, then level) would hide the page's own figure,
// which is then steady to within a few hundred KiB from run to run.
// Runs in tests/desktop/session.sh; starts openbox for the focus when the
// session has no window manager.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { dictateInto, endDictationRun, startDictationRun } from './lib/dictation.mjs';
import { appMemory } from './lib/memory.mjs';
import { COLLECT_GARBAGE_ENV, settledMemory, WITHOUT_JIT_ENV } from './lib/soak.mjs';

const USER_KEY = 'sk-e2e-soak-0042';
const WARM = 10;
const TOTAL = 60;
const HOST_BOUND_KIB = 2 * 1024;
const WEB_BOUND_KIB = 4 * 1024;

const haveDesktop = Boolean(process.env.PULSE_SERVER && process.env.DISPLAY);

describe('sixty dictations in a row', { skip: !haveDesktop && 'needs tests/desktop/session.sh' }, () => {
  const started = {};
  let peers;
  let app;
  let receiver;
  let phrase;

  before(async () => {
    await startDictationRun(started, { key: USER_KEY, say: 'Soak test one.', env: { ...COLLECT_GARBAGE_ENV, ...WITHOUT_JIT_ENV } });
    ({ peers, app, receiver, phrase } = started);
  });

  after(async () => {
    await started.receiver?.stop();
    await endDictationRun(started);
  });

  // Filled by the first test, read by both.
  let warm = null;
  let last = null;
  let figures = '';

  test('every text arrives, and the host keeps no memory per dictation', async (t) => {
    for (let round = 1; round <= TOTAL; round += 1) {
      const text = `Soak round ${round} done.`;
      assert.equal(await dictateInto({ app, peers, receiver, phrase, text }), text, `round ${round}`);
      if (round === WARM) warm = await settledMemory(app);
    }
    last = await settledMemory(app);
    const perDictation = (kib) => `${(kib / (TOTAL - WARM)).toFixed(1)} KiB a dictation`;
    figures =
      `host ${warm.host} → ${last.host} KiB (+${last.host - warm.host}, ${perDictation(last.host - warm.host)}); ` +
      `web process ${warm.web} → ${last.web} KiB (+${last.web - warm.web}, ${perDictation(last.web - warm.web)}); ` +
      `page heap live after a collection ${warm.liveKiB} → ${last.liveKiB} KiB`;
    t.diagnostic(figures);
    assert.equal(appMemory(app.pid).webCount, 1, 'both views share one web process');
    assert.ok(last.host - warm.host <= HOST_BOUND_KIB, `the host grew by at most 2 MiB over ${TOTAL - WARM} dictations: ${figures}`);
  });

  // 4 MiB, not more: the page keeping every audio chunk it sent adds about
  // 4.4 MiB over these 50 dictations. `make bench` shows the JIT's share.
  test('the main web process keeps no memory per dictation', () => {
    assert.ok(warm && last, 'the dictations ran');
    assert.ok(last.web - warm.web <= WEB_BOUND_KIB, `the web process grew by at most 4 MiB over ${TOTAL - WARM} dictations: ${figures}`);
  });
});
