// Start-up time (process start → main page DOMContentLoaded, and → the answer
// to a command the page calls at document start) and idle memory (resident and
// proportional) of the host and each of its web-view processes.
// Run inside tests/desktop/session.sh. Prints figures; never fails on timing.
import { readFileSync, readdirSync } from 'node:fs';

import { startApp } from '../tests/e2e/lib/app.mjs';

const RUNS = Number(process.env.BENCH_RUNS || 3);
const IDLE_MS = Number(process.env.BENCH_IDLE_MS || 3000);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function children() {
  const map = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!map.has(ppid)) map.set(ppid, []);
      map.get(ppid).push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return map;
}

function memory(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const kb = (key) => Number((text.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm')) || [])[1] || 0);
    return { rss: kb('Rss') / 1024, pss: kb('Pss') / 1024 };
  } catch {
    return null;
  }
}

function tree(root) {
  const kids = children();
  const out = [];
  const walk = (pid) => {
    const comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    const mem = memory(pid);
    if (mem) out.push({ pid, comm, ...mem });
    for (const c of kids.get(pid) || []) walk(c);
  };
  walk(root);
  return out;
}

// The page clock is coarse, so the page reports wall-clock times. The command
// is called at document start, when the bridge may still be waiting for its relay.
const script = `
  document.addEventListener('DOMContentLoaded', () => window.__e2e && window.__e2e.mark('dcl', Date.now()));
  window.__e2e && window.__e2e.bridge.invoke('fingerprint_get').then(
    () => window.__e2e.mark('answered', Date.now()),
    (error) => window.__e2e.mark('answered', { error: String(error) }),
  );`;

// A start-up call that is never answered is a fault to report, not a figure.
const ANSWER_TIMEOUT_MS = 20000;

const starts = [];
const answers = [];
const lost = [];
const mems = [];
for (let i = 0; i < RUNS; i++) {
  const spawned = Date.now();
  const app = await startApp({ script });
  try {
    const dcl = await app.waitForMark('dcl', { window: 'main', timeout: 60000 });
    starts.push(dcl.data - spawned);
    const answered = await app.waitForMark('answered', { window: 'main', timeout: ANSWER_TIMEOUT_MS }).catch(() => null);
    if (answered && typeof answered.data === 'number') answers.push(answered.data - spawned);
    else lost.push(answered ? answered.data.error : `no answer within ${ANSWER_TIMEOUT_MS} ms`);
    await new Promise((r) => setTimeout(r, IDLE_MS));
    mems.push(tree(app.pid));
  } finally {
    await app.stop();
  }
}

console.log(`process start → main page DOMContentLoaded: median ${median(starts)} ms (runs: ${starts.join(', ')} ms)`);
if (answers.length)
  console.log(`process start → first command answered: median ${median(answers)} ms (runs: ${answers.join(', ')} ms)`);
if (lost.length) console.log(`start-up command not answered in ${lost.length} of ${RUNS} runs: ${lost.join('; ')}`);
console.log(`idle memory after ${IDLE_MS} ms (last run; MiB):`);
const last = mems[mems.length - 1] || [];
let rss = 0;
let pss = 0;
for (const p of last) {
  rss += p.rss;
  pss += p.pss;
  console.log(`  ${p.comm.padEnd(22)} pid ${String(p.pid).padEnd(8)} RSS ${p.rss.toFixed(1).padStart(7)}  PSS ${p.pss.toFixed(1).padStart(7)}`);
}
console.log(`  ${'total'.padEnd(35)} RSS ${rss.toFixed(1).padStart(7)}  PSS ${pss.toFixed(1).padStart(7)}`);
