// Ending the real executable: an orderly stop while the capture mix streams,
// by SIGTERM, SIGINT, SIGHUP or the tray's Quit, leaves with status 0 and the
// sink's volume given back, round after round;
// and after either kind of end (SIGTERM, or kill -9) none of the processes
// the program started (WebKit's network and web processes, their sandbox
// helpers) is still alive a few seconds later.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { describe, test } from 'node:test';

import { repoRoot, startApp, waitFor as waitForValue } from './lib/app.mjs';
import { registrations } from './lib/tray.mjs';

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const haveAudio = Boolean(process.env.PULSE_SERVER) && (() => {
  try {
    execFileSync('pactl', ['info'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
})();

// pactl's raw values for 80 % and 60 %.
const START_VOLUME = [52428, 39321];

async function defaultSink() {
  return (await run('pactl', ['get-default-sink'])).stdout.trim();
}

async function sinkVolume() {
  const { stdout } = await run('pactl', ['get-sink-volume', await defaultSink()]);
  return [...stdout.matchAll(/:\s+(\d+)\s+\//g)].map((m) => Number(m[1]));
}

const nearly = (values, expected, slack = 2) =>
  values.length === expected.length && values.every((v, i) => Math.abs(v - expected[i]) <= slack);

/** Every process by pid: parent, start time (to tell a reused pid apart), state and name. */
function processTable() {
  const table = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue;  // ended while we looked
    }
    const close = stat.lastIndexOf(')');
    const fields = stat.slice(close + 2).split(' ');
    table.set(Number(name), {
      pid: Number(name),
      comm: stat.slice(stat.indexOf('(') + 1, close),
      state: fields[0],
      ppid: Number(fields[1]),
      start: fields[19],
    });
  }
  return table;
}

/** The processes below `root`, however deep. */
function descendants(root) {
  const table = processTable();
  const found = [];
  const todo = [root];
  while (todo.length) {
    const parent = todo.pop();
    for (const p of table.values()) {
      if (p.ppid === parent) {
        found.push(p);
        todo.push(p.pid);
      }
    }
  }
  return found;
}

/** Those of `procs` that still run (a zombie has ended). */
function stillAlive(procs) {
  const table = processTable();
  return procs.filter((p) => {
    const now = table.get(p.pid);
    return now && now.start === p.start && now.state !== 'Z';
  });
}

async function waitFor(check, { timeout, what }) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeout} ms waiting for ${what}`);
    await sleep(50);
  }
}

async function clickTray(label) {
  const { stdout } = await run('/usr/bin/python3', [path.join(repoRoot, 'tests/e2e/lib/tray_click.py'), process.env.SORVEL_TRAY_LOG, label]);
  return JSON.parse(stdout);
}

// Every way of asking the program to end, each a number of rounds: together
// about as many runs as one way alone had, so the suite takes no longer.
const WAYS = [
  { way: 'SIGTERM', rounds: 8 },
  { way: 'SIGINT', rounds: 8 },
  { way: 'SIGHUP', rounds: 7 },
  { way: 'the tray\'s Quit', rounds: 7, tray: true },
];

describe('stopped while the capture mix streams', { skip: !haveAudio && 'needs the session PulseAudio server' }, () => {
  for (const { way, rounds, tray } of WAYS) {
    test(`${way} during capture ends with status 0 and the volume given back, ${rounds} times in a row`, { timeout: 600000 }, async (t) => {
      if (tray && !process.env.SORVEL_TRAY_LOG) return t.skip('needs the tray stand-in of tests/desktop/session.sh');
      await run('pactl', ['set-sink-volume', await defaultSink(), '80%', '60%']);
      for (let round = 1; round <= rounds; round++) {
        const items = tray ? registrations().length : 0;
        const app = await startApp();
        const step = async (what, promise) => {
          try {
            return await promise;
          } catch (e) {
            throw new Error(`round ${round}, ${what}: ${e.message}\n${app.tail()}`);
          }
        };
        const slow = { timeout: 30000 };
        try {
          await step('ready', app.ready('main'));
          // Our own item, so the click below cannot reach an earlier round's.
          if (tray) await step('tray item', waitForValue(async () => registrations().length > items, Boolean, { what: 'our tray item' }));
          await step('listen', app.listen('main', 'capture:chunk'));
          await step('duck', app.invoke('main', 'audio_ducking_apply', { percent: 50 }, slow));
          assert.ok(!nearly(await sinkVolume(), START_VOLUME), `round ${round}: the sink is ducked`);
          await step('start', app.invoke('main', 'start_capture_mix', { microphoneOnly: true }, slow));
          // The mix's threads are emitting when the request comes.
          await step('frames', app.waitUntil(() => app.events('main', 'capture:chunk').length >= 2, { what: 'mix frames', timeout: 30000 }));
          let info;
          if (tray) {
            await step('Quit', waitForValue(() => clickTray('Quit Sorvel'), (v) => v.clicked === 'Quit Sorvel', { what: 'Quit clicked', retry: true }));
            info = await step('exit', app.waitUntil(() => app.exitInfo, { what: 'the exit after Quit', timeout: 10000 }));
          } else {
            info = await app.stop({ signal: way });
          }
          assert.deepEqual(info, { code: 0, signal: null }, `round ${round}:\n${app.tail()}`);
          assert.ok(nearly(await sinkVolume(), START_VOLUME), `round ${round}: volume ${await sinkVolume()}`);
        } finally {
          await app.stop({ signal: 'SIGKILL' });
        }
      }
    });
  }
});

describe('no helper outlives the program', () => {
  // The bound of the requirement: helpers are gone within 3 s of the end.
  const GONE_WITHIN = 3000;

  for (const signal of ['SIGTERM', 'SIGKILL']) {
    test(`after ${signal} no process the program started is alive ${GONE_WITHIN / 1000} s later`, async () => {
      const app = await startApp();
      try {
        await app.ready('main');
        await app.ready('island');
        // Both pages answer, so their web processes and the network process run.
        assert.equal(await app.invoke('island', 'window|is_visible', { label: 'main' }), true);
        const helpers = descendants(app.child.pid);
        assert.ok(helpers.some((p) => /WebKit/i.test(p.comm)), `WebKit's helpers: ${helpers.map((p) => p.comm)}`);
        app.child.kill(signal);
        await app.exited;
        if (signal === 'SIGTERM') assert.deepEqual(app.exitInfo, { code: 0, signal: null }, app.tail());
        await waitFor(() => stillAlive(helpers).length === 0, {
          timeout: GONE_WITHIN,
          what: `helpers to end: ${stillAlive(helpers).map((p) => `${p.pid} ${p.comm}`).join(', ')}`,
        }).catch((e) => {
          const left = stillAlive(helpers).map((p) => `${p.pid} ${p.comm}`);
          throw new Error(`${e.message}; still alive: ${left.join(', ')}`);
        });
      } finally {
        await app.stop({ signal: 'SIGKILL' });
      }
    });
  }
});
