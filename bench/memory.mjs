// Memory a dictation leaves behind, on the test desktop
// (tests/desktop/session.sh node bench/memory.mjs): after 10 dictations of
// warm-up, 50 short ones (a phrase of about a second) and then 50 long ones
// (about three seconds), each typed into a focused GTK text window, with the
// host's and the main web process's anonymous memory read after each block
// (the page's garbage collected first, as the soak test in
// tests/e2e/dictation-soak.test.mjs reads it, but with the script engine's JIT
// on, so its warm-up shows: it levels off after about a hundred). Two blocks of different
// lengths tell what is kept per dictation from what is kept per second of
// audio. Prints each figure beside its goal (0 after the warm-up); never
// fails on a figure.
import { existsSync } from 'node:fs';
import path from 'node:path';

import { binary, makeXdg, removeTree, startApp } from '../tests/e2e/lib/app.mjs';
import {
  dictateInto, ensureWindowManager, SIGN_IN_OP, signInWithSpeechKey, speak, startDictationPeers, startTextReceiver,
} from '../tests/e2e/lib/dictation.mjs';
import { COLLECT_GARBAGE_ENV, settledMemory } from '../tests/e2e/lib/soak.mjs';

const WARM = Number(process.env.BENCH_MEMORY_WARM || 10);
const BLOCK = Number(process.env.BENCH_MEMORY_BLOCK || 50);
const BYTES_PER_SECOND = 16000 * 2; // the speech socket's audio: 16 kHz, 16-bit mono

async function main() {
  const receiverBinary = path.join(path.dirname(binary), 'sorvel_text_receiver');
  if (!existsSync(receiverBinary)) {
    console.log(`(skipped: ${receiverBinary} was not built)`);
    return;
  }
  const stopWindowManager = await ensureWindowManager();
  const peers = await startDictationPeers();
  const short = await speak('Memory check.');
  const long = await speak('A longer memory check, of about three seconds of speech.');
  const xdg = makeXdg();
  let app;
  let receiver;
  try {
    app = await startApp({ xdg, env: { ...peers.env, ...COLLECT_GARBAGE_ENV }, script: SIGN_IN_OP });
    await app.ready('main');
    await signInWithSpeechKey(app, peers.rest, 'sk-bench-memory');
    receiver = await startTextReceiver(receiverBinary);
    let round = 0;
    let missed = 0;
    // Resolves to the seconds of audio the speech socket received over `count` dictations.
    const block = async (count, phrase) => {
      let bytes = 0;
      for (let i = 0; i < count; i += 1) {
        round += 1;
        const text = `Memory round ${round} done.`;
        if ((await dictateInto({ app, peers, receiver, phrase, text })) !== text) missed += 1;
        const [session] = (await peers.speech.control('/__control/sessions')).sessions;
        bytes += session?.audioBytes ?? 0;
      }
      return bytes / BYTES_PER_SECOND;
    };
    await block(WARM, short);
    const m0 = await settledMemory(app);
    const shortSeconds = await block(BLOCK, short);
    const m1 = await settledMemory(app);
    const longSeconds = await block(BLOCK, long);
    const m2 = await settledMemory(app);

    const report = (name, key) => {
      const d1 = m1[key] - m0[key];
      const d2 = m2[key] - m1[key];
      // d = BLOCK·perDictation + seconds·perSecond for each block.
      const perSecond = (d2 - d1) / (longSeconds - shortSeconds);
      const perDictation = (d1 - shortSeconds * perSecond) / BLOCK;
      const all = (d1 + d2) / (2 * BLOCK);
      console.log(
        `${name.padEnd(34)} ${all.toFixed(1).padStart(7)} KiB a dictation` +
          ` (fitted: ${perDictation.toFixed(1)} KiB a dictation + ${perSecond.toFixed(1)} KiB a second of audio)   (goal 0)`,
      );
      console.log(`  ${m0[key]} → ${m1[key]} → ${m2[key]} KiB after ${WARM}, ${WARM + BLOCK} and ${WARM + 2 * BLOCK} dictations`);
    };
    console.log(
      `=== memory per dictation after ${WARM} of warm-up: ${BLOCK} of ${(shortSeconds / BLOCK).toFixed(2)} s of audio, then ${BLOCK} of ${(longSeconds / BLOCK).toFixed(2)} s` +
        (missed ? ` (${missed} texts did not arrive)` : ''),
    );
    report('host, anonymous memory', 'host');
    report('main web process, anonymous memory', 'web');
    report('page script heap, live', 'liveKiB');
  } finally {
    await receiver?.stop();
    await app?.stop();
    await peers.stop();
    removeTree(xdg.root);
    removeTree(path.dirname(short));
    removeTree(path.dirname(long));
    await stopWindowManager();
  }
}

main().catch((error) => {
  console.log(`memory bench: the run did not complete: ${error.message}`);
});
