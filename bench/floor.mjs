// The app beside its web-view floor (bench/floor/floor.c, plain GTK and
// WebKitGTK), started in turns in one run so that both see the same machine:
//  - process start → main page DOMContentLoaded, told by a console line the
//    release page gives (the app) or by the floor's own line;
//  - idle memory: the anonymous part of the proportional set size of the
//    process and all its children (web, network and sandbox processes);
//  - idle CPU of the same processes over a period after start;
//  - command round trip page → host → page (median, p99) beside the floor's
//    isolated-world relay.
// Each figure is printed as min / median / max over the runs, beside the floor
// and with the ratio. Run inside tests/desktop/session.sh:
//   node bench/floor.mjs <app binary> <floor binary> <built pages folder> [<app round-trip bench>]
// Prints figures; never fails on them.
import { execFile, spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { promisify } from 'node:util';

import { makeXdg, removeTree } from '../tests/e2e/lib/app.mjs';
import { startPeer } from '../tests/e2e/lib/peers.mjs';
import { memory, processTree } from './lib/process-memory.mjs';

const [appBinary, floorBinary, pagesDir, appRoundTrip] = process.argv.slice(2);
if (!appBinary || !floorBinary || !pagesDir) {
  console.error('usage: node bench/floor.mjs <app binary> <floor binary> <built pages folder> [<app round-trip bench>]');
  process.exit(2);
}
const RUNS = Number(process.env.BENCH_RUNS || 10);
// After DOMContentLoaded: the lazy boots, the second page and the first frames are over by then.
const SETTLE_MS = Number(process.env.BENCH_SETTLE_MS || 3000);
const CPU_MS = Number(process.env.BENCH_CPU_MS || 2000);
const ROUND_TRIPS = Number(process.env.BENCH_ROUND_TRIPS || 10000);
const START_TIMEOUT_MS = 30000;
const GOALS = { start: 1.1, memory: 1.1 };
// The figures' ratios are taken against these: WebKit's defaults, and the same
// floor painting as the app does (GPU compositing off), which shows what our
// own pages and host still add.
const FLOOR = 'floor, two views';
const LIKE = 'floor, two views, no GPU';

const execFileAsync = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const nowMs = () => Number(process.hrtime.bigint()) / 1e6;

// CPU time so far of every thread of these processes, ns (schedstat is exact, clock ticks are 10 ms).
function cpuNs(pids) {
  let total = 0;
  for (const pid of pids) {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const task of tasks) {
      try {
        total += Number(readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]);
      } catch {
        // ended meanwhile
      }
    }
  }
  return total;
}

/** Starts `command` and resolves once a line of its output matches `ready`. */
function launch(command, args, env, ready) {
  const spawnedAt = nowMs();
  const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const tail = [];
  const seen = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${command}: no start-up line within ${START_TIMEOUT_MS} ms\n${tail.join('\n')}`)), START_TIMEOUT_MS);
    exited.then((info) => {
      clearTimeout(timer);
      reject(new Error(`${command} exited (${JSON.stringify(info)}) before its start-up line\n${tail.join('\n')}`));
    });
    for (const stream of [child.stdout, child.stderr]) {
      let rest = '';
      stream.setEncoding('utf8');
      stream.on('data', (chunk) => {
        const at = nowMs();
        rest += chunk;
        let nl;
        while ((nl = rest.indexOf('\n')) >= 0) {
          const line = rest.slice(0, nl);
          rest = rest.slice(nl + 1);
          tail.push(line);
          if (tail.length > 20) tail.shift();
          if (ready.test(line)) {
            clearTimeout(timer);
            resolve(at - spawnedAt);
          }
        }
      });
    }
  });
  seen.catch(() => {});
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    const killer = setTimeout(() => child.kill('SIGKILL'), 5000);
    await exited;
    clearTimeout(killer);
  };
  return { pid: child.pid, seen, stop };
}

const baseEnv = {
  ...process.env,
  NO_AT_BRIDGE: '1',
  // WebKit's helpers keep writing the shader cache after exit, which stalls removing the folders.
  MESA_SHADER_CACHE_DISABLE: 'true',
};

function xdgEnv(xdg) {
  return { XDG_DATA_HOME: xdg.data, XDG_CONFIG_HOME: xdg.config, XDG_CACHE_HOME: xdg.cache, XDG_STATE_HOME: xdg.state };
}

// Timed to the floor's own line at the main view's DOMContentLoaded.
function floorProgram(name, args) {
  return { name, start: (xdg) => launch(floorBinary, args, { ...baseEnv, ...xdgEnv(xdg) }, /^floor: dcl view=1 /) };
}

// The app reaches a backend stand-in: with none, its sign-in check fails and
// retries by itself, and that retry is not what idle means.
const backend = await startPeer('backend');

const programs = [
  {
    name: 'app (release)',
    start: (xdg) =>
      // Console output on, so the page's own start-up line reaches us; no test script.
      launch(appBinary, [], { ...baseEnv, ...xdgEnv(xdg), SORVEL_CONSOLE_STDOUT: '1', SORVEL_API_BASE: backend.url }, /\[app\] main page: DOMContentLoaded/),
  },
  floorProgram(FLOOR, ['--views=2']),
  floorProgram(LIKE, ['--views=2', '--no-compositing']),
  floorProgram('floor, two views, no GPU, our pages', ['--views=2', '--no-compositing', `--pages=${pagesDir}`]),
];

async function measureOnce(program) {
  const xdg = makeXdg();
  const run = program.start(xdg);
  try {
    const start = await run.seen;
    await sleep(SETTLE_MS);
    const pids = processTree(run.pid);
    const before = cpuNs(pids);
    const t0 = nowMs();
    await sleep(CPU_MS);
    const cpu = (cpuNs(pids) - before) / 1e6 / (nowMs() - t0); // share of one core
    const rows = memory(processTree(run.pid));
    return { start, cpu, rows, anon: rows.reduce((s, r) => s + r.anon, 0) };
  } finally {
    await run.stop();
    removeTree(xdg.root);
  }
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return { min: s[0], median: s[Math.floor(s.length / 2)], max: s[s.length - 1] };
};
const triple = (xs, digits) => {
  if (!xs.length) return 'n/a';
  const { min, median, max } = stats(xs);
  return `${min.toFixed(digits)}/${median.toFixed(digits)}/${max.toFixed(digits)}`;
};

const results = new Map(programs.map((p) => [p.name, { start: [], cpu: [], anon: [], rows: null, failed: [] }]));
for (let i = 0; i < RUNS; i++) {
  for (const program of programs) {
    const into = results.get(program.name);
    try {
      const m = await measureOnce(program);
      into.start.push(m.start);
      into.cpu.push(m.cpu * 100);
      into.anon.push(m.anon);
      into.rows = m.rows;
    } catch (error) {
      into.failed.push(error.message.split('\n')[0]);
    }
  }
}

function table(title, key, unit, digits, goal, minBase = 0) {
  console.log(`${title} (${unit}; min/median/max of ${RUNS} runs)${goal ? `   goal: app ≤ ${goal}× ${FLOOR}` : ''}`);
  console.log(`  ${''.padEnd(36)} ${''.padStart(22)}   ratio to: ${FLOOR} | ${LIKE}`);
  const ratioTo = (xs, name) => {
    const floor = results.get(name)[key];
    // A floor near nothing (idle CPU) gives no ratio worth printing.
    const base = floor.length ? stats(floor).median : 0;
    return xs.length && base > minBase ? (stats(xs).median / base).toFixed(2) : 'n/a';
  };
  for (const program of programs) {
    const xs = results.get(program.name)[key];
    console.log(`  ${program.name.padEnd(36)} ${triple(xs, digits).padStart(22)}   ${ratioTo(xs, FLOOR).padStart(4)} | ${ratioTo(xs, LIKE)}`);
  }
}

console.log(`=== the app beside its web-view floor (${RUNS} runs each, in turns)`);
table('process start → main page DOMContentLoaded', 'start', 'ms', 0, GOALS.start);
table('idle memory, anonymous PSS of all processes', 'anon', 'MiB', 1, GOALS.memory);
table(`idle CPU over ${CPU_MS / 1000} s, ${SETTLE_MS / 1000} s after DOMContentLoaded`, 'cpu', '% of one core', 2, undefined, 0.1);
for (const program of programs) {
  const { failed } = results.get(program.name);
  if (failed.length) console.log(`  ${program.name}: ${failed.length} of ${RUNS} runs did not start: ${failed[0]}`);
}
for (const name of [programs[0].name, LIKE]) {
  const rows = results.get(name).rows;
  if (!rows) continue;
  console.log(`  last run of ${name}, by process (anonymous PSS / PSS, MiB):`);
  for (const r of rows) console.log(`    ${r.comm.padEnd(20)} ${r.anon.toFixed(1).padStart(7)} / ${r.pss.toFixed(1).padStart(7)}`);
}

// Round trips: the floor's relay, then the app's own (timed in its host by the native bench).
async function floorRoundTrip() {
  const xdg = makeXdg();
  try {
    const { stdout } = await execFileAsync(floorBinary, ['--views=1', `--relay=${ROUND_TRIPS}`, '--exit-after-load'], {
      env: { ...baseEnv, ...xdgEnv(xdg) },
      timeout: 120000,
    });
    const m = stdout.match(/median_us=(\d+) p99_us=(\d+)/);
    return m ? { median: Number(m[1]), p99: Number(m[2]) } : null;
  } finally {
    removeTree(xdg.root);
  }
}

async function appRoundTripFigures() {
  if (!appRoundTrip) return null;
  const xdg = makeXdg();
  try {
    const { stdout } = await execFileAsync(
      appRoundTrip,
      ['--benchmark_filter=BM_CommandRoundTrip', '--benchmark_format=json', `--benchmark_min_time=0`],
      { env: { ...baseEnv, ...xdgEnv(xdg), SORVEL_ROUND_TRIPS: String(ROUND_TRIPS) }, timeout: 180000, maxBuffer: 1 << 24 },
    );
    const run = JSON.parse(stdout).benchmarks.find((b) => b.name.startsWith('BM_CommandRoundTrip') && b.median_us !== undefined);
    return run ? { median: run.median_us, p99: run.p99_us } : null;
  } finally {
    removeTree(xdg.root);
  }
}

const relay = await floorRoundTrip().catch((error) => (console.log(`  floor relay: ${error.message.split('\n')[0]}`), null));
const ours = await appRoundTripFigures().catch((error) => (console.log(`  app round trip: ${error.message.split('\n')[0]}`), null));
const us = (f, key) => (f ? `${Math.round(f[key])} µs` : 'n/a');
console.log(`command round trip, ${ROUND_TRIPS} sequential calls (goal: stays where it is)`);
console.log(`  ${'app (release host)'.padEnd(30)} median ${us(ours, 'median').padStart(8)}   p99 ${us(ours, 'p99').padStart(8)}`);
console.log(`  ${'floor, isolated-world relay'.padEnd(30)} median ${us(relay, 'median').padStart(8)}   p99 ${us(relay, 'p99').padStart(8)}`);
if (ours && relay) console.log(`  ratio (median) ${(ours.median / relay.median).toFixed(2)}`);
await backend.stop();
