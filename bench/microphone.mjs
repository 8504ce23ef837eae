// Microphone start → first chunk in the real executable, as the page sees it:
// once cold (the device opened), then warm after a parked period as between
// two dictations (keep-warm). The page clock has 1 ms steps.
// Run inside tests/desktop/session.sh with the virtual microphone fed.
// Prints figures beside their goals; never fails on them.
import { startApp } from '../tests/e2e/lib/app.mjs';

const WARM_RUNS = Number(process.env.BENCH_MIC_RUNS || 20);
const PARKED_MS = 300;
const GOALS = { cold: 150, warm: 15 };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return `${s[0]}/${s[Math.floor(s.length / 2)]}/${s[s.length - 1]} ms`;
};

const script = `
(() => {
  const e2e = window.__e2e;
  if (!e2e) return;
  e2e.ops.micFirstChunk = async ({ keepWarm }) => {
    let first = null;
    let arrived;
    const chunk = new Promise((resolve) => (arrived = resolve));
    const channel = new e2e.bridge.Channel((message) => {
      if (first === null && Array.isArray(message)) {
        first = performance.now();
        arrived();
      }
    });
    const started = performance.now();
    await e2e.bridge.invoke('microphone_start', { sampleRate: 16000, deviceLabel: null, channel });
    await Promise.race([chunk, new Promise((r) => setTimeout(r, 5000))]);
    await e2e.bridge.invoke('microphone_stop', { keepWarm });
    return first === null ? null : Math.round(first - started);
  };
})();`;

const app = await startApp({ script });
try {
  await app.ready('main');
  // Past the page's own start-up calls, so the cold figure is the device's.
  await sleep(2000);
  const cold = await app.page('main', 'micFirstChunk', { keepWarm: true });
  const warm = [];
  for (let i = 0; i < WARM_RUNS; i++) {
    await sleep(PARKED_MS);
    const ms = await app.page('main', 'micFirstChunk', { keepWarm: true });
    if (ms !== null) warm.push(ms);
  }
  await app.invoke('main', 'microphone_stop', { keepWarm: false }).catch(() => {});
  console.log(`microphone_start → first chunk in the page, cold   ${cold === null ? 'no chunk' : `${cold} ms`}   (goal ≤ ${GOALS.cold} ms)`);
  console.log(
    `microphone_start → first chunk in the page, warm   ${warm.length ? stats(warm) : 'no chunk'} (min/median/max of ${warm.length})   (goal ≤ ${GOALS.warm} ms)`,
  );
} catch (error) {
  console.log(`microphone bench: the run did not complete: ${error.message.split('\n')[0]}`);
} finally {
  await app.stop();
}
