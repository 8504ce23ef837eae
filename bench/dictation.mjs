// Dictation latency with stand-ins that answer at once, on the test desktop
// (tests/desktop/session.sh node bench/dictation.mjs):
//  - key press → first audio chunk on the speech socket, cold (first
//    dictation after start: microphone closed, the speech key minted at sign-in) and warm
//    (the microphone kept warm, the key reused), with the stand-in's view of the
//    socket (connection, upgrade request, answer, start message) and the
//    page's "dictation:*" marks after the press (heard, socket asked, open,
//    start sent, first microphone chunk, first audio sent);
//  - key release → first character in the focused window (the 300 ms release
//    tail is the floor), and its steps after the tail, from the page's
//    "dictation:*" marks: end of the audio in the page (the host ends the
//    capture at the tail's end) → end of audio sent → final tokens received
//    → transforms → insertion command sent → first character in the window
//    (the time the receiving text view saw its first text, on the same wall
//    clock as the key events);
//  - idle memory signed in, before the first dictation and after the last
//    (the release build, in floor.mjs, cannot reach the stand-ins to sign in).
// Prints each figure beside its goal; never fails on timing.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

import { binary, removeTree, startApp, makeXdg } from '../tests/e2e/lib/app.mjs';
import { DEMO, ensureWindowManager, SIGN_IN_OP, startPeer, startTextReceiver } from '../tests/e2e/lib/dictation.mjs';
import { treeAnonMiB } from './lib/process-memory.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const WARM_RUNS = Number(process.env.BENCH_DICTATION_RUNS || 5);
const SETTLE_MS = Number(process.env.BENCH_SETTLE_MS || 3000);
const GOALS = { pressCold: 100, pressWarm: 15, releaseToText: 310 };

// The page's marks of the latest dictation, as epoch milliseconds.
const STEPS_OP = `
(() => {
  const e2e = window.__e2e;
  if (!e2e || e2e.label !== 'main') return;
  e2e.ops.dictationSteps = async () => {
    const out = {};
    for (const mark of performance.getEntriesByType('mark')) {
      if (mark.name.startsWith('dictation:')) out[mark.name.slice('dictation:'.length)] = performance.timeOrigin + mark.startTime;
    }
    return out;
  };
})();
`;
// The page's steps after a press, each from the key press (the page's clock
// reads whole milliseconds).
const AFTER_PRESS = [
  ['press', 'heard'],
  ['socket-asked', 'socket asked'],
  ['socket-open', 'open'],
  ['start-sent', 'start sent'],
  ['first-chunk', 'first chunk in the page'],
  ['first-audio-sent', 'first audio sent'],
];
const AFTER_TAIL = [
  ['audio-ended', 'end-of-audio-sent', 'end of audio sent'],
  ['end-of-audio-sent', 'final-tokens', 'final tokens received'],
  ['final-tokens', 'transformed', 'transforms'],
  ['transformed', 'insertion-sent', 'insertion command sent'],
  ['insertion-sent', 'typed', 'first character in the window'],
];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function startKeys() {
  const child = spawn('/usr/bin/python3', [path.join(here, 'lib', 'xtest_keys.py')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const answers = [];
  const waiters = [];
  lines.on('line', (line) => (waiters.length ? waiters.shift()(line) : answers.push(line)));
  const next = () => (answers.length ? Promise.resolve(answers.shift()) : new Promise((r) => waiters.push(r)));
  if ((await next()) !== 'ready') throw new Error('xtest helper did not start');
  const send = async (action, key) => {
    child.stdin.write(`${action} ${key}\n`);
    return Number(await next());
  };
  return { send, stop: () => child.stdin.end('quit\n') };
}

function line(name, value, goal) {
  const shown = value === null || Number.isNaN(value) ? 'n/a' : `${value.toFixed(1)} ms`;
  console.log(`${name.padEnd(44)} ${shown.padStart(10)}   (goal ≤ ${goal} ms)`);
}

async function main() {
  const receiverBinary = path.join(path.dirname(binary), 'sorvel_text_receiver');
  if (!existsSync(receiverBinary)) {
    console.log(`(skipped: ${receiverBinary} was not built)`);
    return;
  }
  const [backend, rest, speech] = await Promise.all([startPeer('backend', ['--demo']), startPeer('soniox-rest'), startPeer('soniox')]);
  const stopWindowManager = await ensureWindowManager();
  const xdg = makeXdg();
  let app;
  let receiver;
  let keys;
  try {
    app = await startApp({
      xdg,
      env: { SORVEL_API_BASE: backend.url, SORVEL_SONIOX_REST: rest.url, SORVEL_SONIOX_WS: `${speech.url}/transcribe-websocket` },
      script: SIGN_IN_OP + STEPS_OP,
    });
    await app.ready('main');
    await app.invoke('main', 'secrets_set', { provider: 'soniox', value: 'sk-bench-key' });
    await app.page('main', 'signIn', DEMO, { timeout: 20000 });
    await app.waitForLine('[dictation] shortcut registered: Alt+D', { stderr: true, timeout: 20000 });
    await sleep(SETTLE_MS);
    const idleBefore = treeAnonMiB(app.pid);
    receiver = await startTextReceiver(receiverBinary);
    keys = await startKeys();

    const press = [];
    const opened = [];
    const upgraded = [];
    const answered = [];
    const started = [];
    const release = [];
    const tails = [];
    const afterTail = AFTER_TAIL.map(() => []);
    const afterPress = AFTER_PRESS.map(() => []);
    for (let i = 0; i <= WARM_RUNS; i += 1) {
      await speech.control('/__control/script', {
        // As the service answers a finalize: the audio's tokens, final, and "<fin>" in one message.
        scripts: [
          {
            onFinalize: [{ tokens: [{ text: 'bench', is_final: true }, { text: '<fin>', is_final: true }] }],
            onEnd: [{ tokens: [], finished: true }, { close: 1000 }],
          },
        ],
      });
      await receiver.clear();
      await receiver.focus();
      const from = app.stderrLines.length;
      const connections = (await speech.control('/__control/sessions')).sessions.length;
      await keys.send('down', 'Alt_L');
      const pressedAt = await keys.send('down', 'd');
      await app.waitForLine('[dictation] state → recording', { stderr: true, from, timeout: 15000 });
      await sleep(600);
      const releasedAt = await keys.send('up', 'd');
      await keys.send('up', 'Alt_L');
      await app.waitForLine('[dictation] state → completed', { stderr: true, from, timeout: 10000 }).catch(() => {});
      // The receiver notes when its text came; asked only now, so no poll
      // competes with the typing for the receiver's loop.
      let typedAt = null;
      const deadline = Date.now() + 10000;
      while (typedAt === null && Date.now() < deadline) {
        typedAt = await receiver.firstTextAt();
        if (typedAt === null) await sleep(5);
      }
      // The stand-in notes when each step reached it: a relay in front of it
      // to time them would add its own hops to every frame (about 3 ms to a release).
      const socket = (await speech.control('/__control/sessions')).sessions[connections]?.times;
      const since = (at) => (typeof at === 'number' ? at - pressedAt : NaN);
      press.push(since(socket?.firstAudio));
      opened.push(since(socket?.connected));
      upgraded.push(since(socket?.upgrade));
      answered.push(since(socket?.answered));
      started.push(since(socket?.start));
      release.push(typedAt ? typedAt - releasedAt : NaN);
      const steps = { ...(await app.page('main', 'dictationSteps').catch(() => ({}))), typed: typedAt };
      // A step this run did not reach keeps the last run's mark: not counted.
      const at = (name) => (steps[name] > releasedAt ? steps[name] : NaN);
      // Within the page clock's millisecond of the press counts as after it.
      AFTER_PRESS.forEach(([name], k) => afterPress[k].push(steps[name] > pressedAt - 1 && steps[name] < releasedAt ? steps[name] - pressedAt : NaN));
      tails.push(at('audio-ended') - releasedAt);
      AFTER_TAIL.forEach(([from, to], k) => afterTail[k].push(at(to) - at(from)));
      await sleep(300);
    }

    const finite = (xs) => xs.filter((x) => Number.isFinite(x));
    const med = (xs) => (finite(xs).length ? median(finite(xs)).toFixed(1) : 'n/a');
    console.log(`=== dictation latency (${WARM_RUNS} warm runs after one cold)`);
    line('press → first audio chunk on the socket, cold', press[0], GOALS.pressCold);
    line('press → first audio chunk on the socket, warm', median(press.slice(1)), GOALS.pressWarm);
    // Where the warm figure goes: the audio cannot leave before the socket is there.
    console.log(`  of which press → socket connected (warm, median): ${median(opened.slice(1)).toFixed(1)} ms`);
    const spread = (xs) => [Math.min(...xs), median(xs), Math.max(...xs)].map((x) => x.toFixed(1)).join('/');
    console.log(`  warm min/median/max: first audio ${spread(press.slice(1))} ms, socket connected ${spread(opened.slice(1))} ms`);
    console.log(
      `  warm medians, press → connection ${median(opened.slice(1)).toFixed(1)} → upgrade request ${median(upgraded.slice(1)).toFixed(1)}` +
        ` → answered ${median(answered.slice(1)).toFixed(1)}` +
        ` → start message ${median(started.slice(1)).toFixed(1)} → first audio ${median(press.slice(1)).toFixed(1)} ms`,
    );
    console.log(
      `  page, from the press (cold; warm medians, ms): ${AFTER_PRESS.map(([, name], k) => `${name} ${Number.isFinite(afterPress[k][0]) ? afterPress[k][0].toFixed(0) : 'n/a'}; ${med(afterPress[k].slice(1))}`).join(' → ')}`,
    );
    line('release → first character typed (median)', median(release), GOALS.releaseToText);
    console.log(`  min/median/max: ${spread(release)} ms; release → end of the audio in the page ${med(tails)} ms (the 300 ms tail)`);
    console.log(
      `  after the tail (medians, ms): ${AFTER_TAIL.map(([, , name], k) => `${name} ${med(afterTail[k])}`).join(' → ')}`,
    );
    await sleep(SETTLE_MS);
    console.log(
      `idle memory signed in (debug host), anonymous PSS of all processes: ${idleBefore.toFixed(1)} MiB before the first dictation,` +
        ` ${treeAnonMiB(app.pid).toFixed(1)} MiB after the last`,
    );
  } finally {
    keys?.stop();
    await receiver?.stop();
    await app?.stop();
    await Promise.all([backend, rest, speech].map((peer) => peer.stop()));
    removeTree(xdg.root);
    await stopWindowManager();
  }
}

main().catch((error) => {
  console.log(`dictation bench: the run did not complete: ${error.message}`);
});
