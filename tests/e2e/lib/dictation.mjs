// Helpers for whole dictations on the test desktop: local stand-ins, a spoken
// phrase for the virtual microphone, a held dictation key and the GTK text
// window that receives the typed text. Used by the dictation tests and the bench.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { binary, limit, makeXdg, removeTree, startApp } from './app.mjs';
import { startPeer } from './peers.mjs';

export { startPeer };

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The backend stand-in's demo account (`--demo`). */
export const DEMO = { email: 'demo@sorvel.test', password: 'sorvel-demo-2026' };

/**
 * Page ops for the main window: `signIn` signs in through the development
 * handles and resolves to the user id; `userId` reads the current session.
 */
export const SIGN_IN_OP = `
(() => {
  const e2e = window.__e2e;
  if (!e2e || e2e.label !== 'main') return;
  // The handles come with the feature boots, which load after the first screen.
  const handles = () => e2e.until(() => window.__SORVEL_DEV__ && window.__SORVEL_DEV__.auth, 'the sign-in handles', 10000);
  e2e.ops.signIn = async ({ email, password }) => {
    const auth = await handles();
    const answer = await auth.signInEmail({ email, password });
    if (answer && answer.error) throw new Error(answer.error.message);
    const s = await e2e.until(() => { const s = auth.session(); return !s.isPending && s.data && s; }, 'a session after sign-in', 10000);
    return s.data.user.id;
  };
  e2e.ops.userId = async () => {
    const auth = await handles().catch(() => null);
    if (!auth) return null;
    const s = await e2e.until(() => { const s = auth.session(); return !s.isPending && s; }, 'the session to settle', 10000).catch(() => null);
    return s && s.data ? s.data.user.id : null;
  };
})();`;

/**
 * The stand-ins a dictation talks to: the backend (with the demo account
 * unless `demo` is false), the speech service's REST and WebSocket ends and,
 * with `anthropic`, the language model. `env` points the app at them.
 */
export async function startDictationPeers({ demo = true, anthropic = false } = {}) {
  const [backend, rest, speech, model] = await Promise.all([
    startPeer('backend', demo ? ['--demo'] : []),
    startPeer('soniox-rest'),
    startPeer('soniox'),
    anthropic ? startPeer('anthropic') : null,
  ]);
  const env = {
    SORVEL_API_BASE: backend.url,
    SORVEL_SONIOX_REST: rest.url,
    SORVEL_SONIOX_WS: `${speech.url}/transcribe-websocket`,
    ...(model ? { SORVEL_ANTHROPIC_BASE: model.url } : {}),
  };
  const all = [backend, rest, speech, model].filter(Boolean);
  return { backend, rest, speech, anthropic: model, env, stop: () => Promise.all(all.map((peer) => peer.stop())) };
}

/**
 * Stores `key` as the user's own speech key, which the REST stand-in takes,
 * signs the demo account in and waits for the dictation key; resolves to the
 * user id.
 */
export async function signInWithSpeechKey(app, rest, key) {
  assert.equal(await app.invoke('main', 'secrets_set', { provider: 'soniox', value: key }), null);
  await rest.control('/__control/keys', { valid: [key] });
  const userId = await app.page('main', 'signIn', DEMO, { timeout: 20000 });
  await app.waitForLine('[dictation] shortcut registered: Alt+D', { stderr: true, timeout: 20000 });
  return userId;
}

/**
 * A speech stand-in script for one held-key dictation: `partial` as a word not
 * final yet once some audio came, then `final` as the whole text at its end.
 */
export function heldPhraseScript(partial, final) {
  return {
    onAudio: { after: 3, actions: [{ tokens: [{ text: partial, is_final: false, language: 'en' }] }] },
    onEnd: [{ tokens: [{ text: final, is_final: true, language: 'en' }, { text: '<end>', is_final: true }] }, { tokens: [], finished: true }],
  };
}

/**
 * Holds `keys` (xdotool names, modifiers first) until the dictation records,
 * runs `during(from, held)` and lets go in reverse order, whatever `during`
 * did. `held()` is the milliseconds since the app showed it heard the press:
 * the app's own count of the hold is at least that, however late the press
 * itself came. Resolves to `from`, the console line index before the press.
 */
export async function holdKeys(app, keys, during) {
  const from = app.stderrLines.length;
  await run('xdotool', ['keydown', keys.join('+')]);
  try {
    await app.waitForLine('[dictation] state → recording', { stderr: true, from, timeout: 15000 });
    const heardAt = Date.now();
    await during(from, () => Date.now() - heardAt);
  } finally {
    for (const key of [...keys].reverse()) await run('xdotool', ['keyup', key]);
  }
  return from;
}

/**
 * One whole dictation of `phrase` into the focused `receiver`: the speech
 * stand-in answers `text` at the end (its first word while the audio comes).
 * Resolves to what the receiver holds once `text` is there (or at its limit).
 */
export async function dictateInto({ app, peers, receiver, phrase, text }) {
  await peers.speech.control('/__control/reset', {});
  await peers.speech.control('/__control/script', { scripts: [heldPhraseScript(text.split(' ')[0], text)] });
  await receiver.clear();
  await receiver.focus();
  const from = await holdKeys(app, ['alt', 'd'], () => run('paplay', ['--device=micfeed', phrase]));
  await app.waitForLine('[dictation] state → completed', { stderr: true, from, timeout: 20000 });
  return receiver.waitForText(text);
}

/** The finished sessions the backend stand-in has been told of since its log was cleared. */
export async function endSessionCalls(backend) {
  return (await backend.control('/__control/log')).calls.filter((c) => c.path === 'dictation.endSession');
}

/**
 * Ends a dictation test's run, each part only if it was started: forgets the
 * stored keys of `secrets` (the app may be gone already), stops the app, the
 * stand-ins and the window manager, and removes the folders and the phrase.
 */
/**
 * What a dictation into the text receiver needs, started in order into `run`
 * (so that endDictationRun(run) ends whatever got started): a window manager
 * when the session has none, the stand-ins, the phrase `say` for the
 * microphone, the app (its files written first by `prepare(xdg)`) signed in
 * with the speech key `key`, and the receiver.
 */
export async function startDictationRun(run, { key, say, env = {}, prepare } = {}) {
  const receiverBinary = path.join(path.dirname(binary), 'sorvel_text_receiver');
  assert.ok(existsSync(receiverBinary), `text receiver missing: ${receiverBinary}`);
  run.stopWindowManager = await ensureWindowManager();
  run.peers = await startDictationPeers();
  if (say) run.phrase = await speak(say);
  run.xdg = makeXdg();
  prepare?.(run.xdg);
  run.app = await startApp({ xdg: run.xdg, env: { ...run.peers.env, ...env }, script: SIGN_IN_OP });
  await run.app.ready('main');
  await signInWithSpeechKey(run.app, run.peers.rest, key);
  run.receiver = await startTextReceiver(receiverBinary);
  return run;
}

export async function endDictationRun({ app, secrets = ['soniox'], peers, stopWindowManager, xdg, phrase }) {
  try {
    for (const provider of secrets) await app?.invoke('main', 'secrets_delete', { provider });
  } catch {
    // the app may already be gone
  }
  await app?.stop();
  await peers?.stop();
  await stopWindowManager?.();
  if (xdg) removeTree(xdg.root);
  if (phrase) rmSync(path.dirname(phrase), { recursive: true, force: true });
}

/** A WAV of `text` spoken by espeak-ng, for `paplay --device=micfeed`. */
export async function speak(text) {
  const dir = mkdtempSync(path.join(tmpdir(), 'sorvel-phrase-'));
  const file = path.join(dir, 'phrase.wav');
  await run('espeak-ng', ['-v', 'en', '-s', '150', '-w', file, text]);
  return file;
}

/**
 * The test's focused GTK text window (tests/helpers/text_receiver.cpp):
 * `text()` reads its buffer, `clear()` empties it, `focus()` waits until it
 * holds the keyboard focus again, `clip(text)` puts text on the clipboard as
 * this other program's. `windowClass` names its window as that application's
 * would be (WM_CLASS "slack", "Slack"); `pasteAfter` (ms, or 'never') makes
 * its Control+V read the clipboard that much later, or not at all;
 * `secondConnection` makes it read through another X connection of its
 * process, as Wine does.
 */
export async function startTextReceiver(binaryPath, { windowClass, pasteAfter, secondConnection } = {}) {
  const args = [
    ...(windowClass ? ['--class', windowClass] : []),
    ...(pasteAfter !== undefined ? ['--paste-after', String(pasteAfter)] : []),
    ...(secondConnection ? ['--second-connection'] : []),
  ];
  const child = spawn(binaryPath, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  let buffered = Buffer.alloc(0);
  const waiters = [];
  child.stdout.on('data', (chunk) => {
    buffered = Buffer.concat([buffered, chunk]);
    for (const w of [...waiters]) w();
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));

  const readLine = () =>
    new Promise((resolve, reject) => {
      const check = () => {
        const nl = buffered.indexOf(10);
        if (nl < 0) return;
        waiters.splice(waiters.indexOf(check), 1);
        const line = buffered.subarray(0, nl).toString('utf8');
        buffered = buffered.subarray(nl + 1);
        resolve(line);
      };
      waiters.push(check);
      exited.then(() => reject(new Error('text receiver exited')));
      check();
    });
  const readBytes = (n) =>
    new Promise((resolve) => {
      const check = () => {
        if (buffered.length < n + 1) return;
        waiters.splice(waiters.indexOf(check), 1);
        const out = buffered.subarray(0, n).toString('utf8');
        buffered = buffered.subarray(n + 1);
        resolve(out);
      };
      waiters.push(check);
      check();
    });
  // One request at a time: answers come back in order on one pipe.
  let chain = Promise.resolve();
  const ask = (work) => {
    const next = chain.then(work);
    chain = next.catch(() => {});
    return next;
  };

  // xdotool walks every window; one destroyed meanwhile (another program's)
  // fails the whole search with BadWindow, so a failed search is asked again.
  const windowId = async () => {
    for (let attempt = 1; ; attempt += 1) {
      try {
        return (await run('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(child.pid), '--name', '^text receiver$'])).stdout.trim().split('\n')[0];
      } catch (error) {
        if (attempt >= 5) throw error;
        await sleep(50);
      }
    }
  };
  // The window manager may keep the focus on the window that had it; ask it.
  let said = null;
  const ready = readLine().then((line) => (said = line));
  for (let i = 0; i < 100 && said === null; i += 1) {
    const id = await windowId().catch(() => '');
    if (id) await run('xdotool', ['windowactivate', id]).catch(() => {});
    await Promise.race([ready, sleep(100)]);
  }
  if ((await Promise.race([ready, sleep(0).then(() => said)])) !== 'ready') throw new Error(`text receiver said ${said}`);

  const receiver = {
    pid: child.pid,
    text: () =>
      ask(async () => {
        child.stdin.write('dump\n');
        const n = Number(await readLine());
        return readBytes(n);
      }),
    clear: () =>
      ask(async () => {
        child.stdin.write('clear\n');
        await readLine();
      }),
    /** Epoch milliseconds at which text first entered the buffer since the last clear, or null. */
    firstTextAt: () =>
      ask(async () => {
        child.stdin.write('first\n');
        const line = await readLine();
        return line === 'none' ? null : Number(line);
      }),
    clip: (text) =>
      ask(async () => {
        child.stdin.write(`clip\n${text}\n`);
        await readLine();
      }),
    async focus() {
      const id = await windowId();
      for (let i = 0; i < 50; i += 1) {
        await run('xdotool', ['windowactivate', id]).catch(() => {});
        const active = (await run('xdotool', ['getactivewindow']).catch(() => ({ stdout: '' }))).stdout.trim();
        if (active && Number(active) === Number(id)) return;
        await sleep(100);
      }
      throw new Error('the text receiver could not get the focus');
    },
    /** Waits until the buffer reads `expected` (or times out with what it holds). */
    async waitForText(expected, { timeout = 10000 } = {}) {
      const deadline = Date.now() + limit(timeout);
      let last = '';
      while (Date.now() < deadline) {
        last = await receiver.text();
        if (last === expected) return last;
        await sleep(50);
      }
      return last;
    },
    async stop() {
      if (child.exitCode !== null) return;
      child.stdin.end('quit\n');
      const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
      await exited;
      clearTimeout(timer);
    },
  };
  return receiver;
}

async function windowManagerRunning() {
  const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']).catch(() => ({ stdout: '' }));
  const id = stdout.match(/window id # (0x[0-9a-f]+)/)?.[1];
  if (!id) return false;
  // A window manager that has exited leaves the root's property naming a window that is gone.
  const own = await run('xprop', ['-id', id, '_NET_SUPPORTING_WM_CHECK']).catch(() => ({ stdout: '' }));
  return own.stdout.includes(`window id # ${id}`);
}

/**
 * Focus needs a window manager: starts openbox when the session has none
 * (tests/desktop/session.sh without WM=1). Resolves to its stop function.
 */
export async function ensureWindowManager() {
  if (await windowManagerRunning()) return async () => {};
  const child = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  for (let i = 0; i < 100 && !(await windowManagerRunning()); i += 1) await sleep(50);
  if (!(await windowManagerRunning())) throw new Error('openbox did not start');
  return () =>
    new Promise((resolve) => {
      if (child.exitCode !== null) return resolve();
      child.once('exit', resolve);
      child.kill('SIGTERM');
    });
}
