// CPU of the idle island: shown as the ambient pill with no dictation running,
// measured once the entrance has played and the bars are at rest, then again
// with the island hidden in the same process for comparison. CPU is the
// user+system time of the host and every one of its child processes (the web
// views' processes), as a share of one core.
// Run inside tests/desktop/session.sh. Prints figures; never fails on them.
import { readFileSync } from 'node:fs';

import { startApp } from '../tests/e2e/lib/app.mjs';
import { processTree } from './lib/process-memory.mjs';

const MEASURE_MS = Number(process.env.BENCH_ISLAND_MS || 20000);
// The entrance and the first frames of the transparent window take the web
// process's painter some seconds on a software renderer; idle starts after.
const SETTLE_MS = 8000;
const TICKS_PER_SECOND = 100; // USER_HZ on Linux

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function cpuTicks(pids) {
  const out = new Map();
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      out.set(pid, { comm, ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

async function measure(app) {
  const pids = processTree(app.pid);
  const before = cpuTicks(pids);
  const started = process.hrtime.bigint();
  await sleep(MEASURE_MS);
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  const after = cpuTicks(pids);
  const rows = [];
  for (const [pid, { comm, ticks }] of after) {
    const spent = (ticks - (before.get(pid)?.ticks ?? 0)) / TICKS_PER_SECOND;
    rows.push({ pid, comm, percent: (100 * spent) / seconds });
  }
  return { seconds, rows, total: rows.reduce((sum, r) => sum + r.percent, 0) };
}

function print(label, { seconds, rows, total }, goal) {
  console.log(`${label}: ${total.toFixed(2)}% of one core over ${seconds.toFixed(0)} s${goal ? `   (goal: ${goal})` : ''}`);
  for (const r of rows) console.log(`  ${r.comm.padEnd(22)} pid ${String(r.pid).padEnd(8)} ${r.percent.toFixed(2).padStart(6)}%`);
}

const pill = (state) => `[data-testid="island-surface"][data-state="${state}"]`;

async function waitFor(app, window, selector, what) {
  for (let i = 0; i < 200; i++) {
    if ((await app.page(window, 'query', { selector })) !== null) return;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}

const app = await startApp({ appData: { 'preferences.json': { island: { alwaysVisible: true } } } });
try {
  await app.ready('main');
  await app.ready('island');
  await waitFor(app, 'island', pill('ambient'), 'the ambient pill');
  if ((await app.invoke('main', 'window|is_visible', { label: 'island' })) !== true) throw new Error('the island window is not shown');
  await sleep(SETTLE_MS);
  const shown = await measure(app);
  print('idle island (shown, ambient pill, no dictation), host and web processes', shown, '0%');

  await app.page('main', 'emit', { event: 'preferences:changed', payload: { section: 'island', values: { alwaysVisible: false } } });
  await waitFor(app, 'island', pill('hidden'), 'the hidden island');
  await sleep(SETTLE_MS);
  const hidden = await measure(app);
  print('same process with the island hidden (for comparison)', hidden);
  console.log(`island's own share: ${(shown.total - hidden.total).toFixed(2)}% of one core   (goal: 0%)`);
} finally {
  await app.stop();
}
