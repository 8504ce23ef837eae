// The speech service's side of whole dictations in the real executable: a
// connection lost mid-dictation keeps the words the service had already made
// final (they go through the dictionary and are typed, the user is told the
// end is missing), and a user with a dictionary of 2,000 terms still gets a
// start message the service takes, and a dictation that works.
// Runs in tests/desktop/session.sh; starts openbox for the focus when the
// session has no window manager.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { binary, makeXdg, startApp, waitFor } from './lib/app.mjs';
import {
  DEMO, endDictationRun, endSessionCalls, ensureWindowManager, holdKeys, SIGN_IN_OP, signInWithSpeechKey, startDictationPeers, startTextReceiver,
} from './lib/dictation.mjs';
import { CONTEXT_CAP, contextLength } from '../peers/soniox/main.mjs';

const USER_KEY = 'sk-e2e-speech-0042';
const APP_ORIGIN = 'sorvel-app://localhost';
const SPEECH_LOST = 'Speech service lost — the end of the dictation is missing.';

const until = (what, read, ok, timeout = 15000) => waitFor(read, ok, { what, timeout, interval: 50, retry: true });

function notifications() {
  const log = process.env.SORVEL_NOTIFICATIONS_LOG;
  if (!log || !existsSync(log)) return [];
  return readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)).filter((n) => n.app_name === 'Sorvel');
}

/** The demo account's procedures on the backend stand-in, called as the test itself. */
async function backendClient(base) {
  const signIn = await fetch(`${base}/api/auth/sign-in/email`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', origin: APP_ORIGIN },
    body: JSON.stringify(DEMO),
  });
  assert.equal(signIn.status, 200);
  const cookie = signIn.headers.getSetCookie().map((c) => c.split(';')[0]).join('; ');
  return async (procedure, input, method = 'POST') => {
    const url = new URL(`/trpc/${procedure}`, base);
    const init = { method, headers: { cookie, origin: APP_ORIGIN, 'content-type': 'application/json' } };
    if (method === 'POST') init.body = JSON.stringify({ json: input });
    const res = await fetch(url, init);
    if (!res.ok) throw new Error(`${procedure}: ${await res.text()}`);
    return (await res.json()).result.data.json;
  };
}

describe('the speech service in whole dictations', { skip: !process.env.DISPLAY && 'needs tests/desktop/session.sh' }, () => {
  let peers;
  let xdg;
  let app;
  let receiver;
  let stopWindowManager;
  const receiverBinary = path.join(path.dirname(binary), 'sorvel_text_receiver');

  const sessions = async () => (await peers.speech.control('/__control/sessions')).sessions;

  async function launch() {
    if (app) {
      // Again, signed in and with the key kept from the first start.
      await app.stop();
      app = await startApp({ xdg, env: peers.env, script: SIGN_IN_OP });
      await app.ready('main');
      if ((await app.page('main', 'userId', {}, { timeout: 20000 })) === null) await app.page('main', 'signIn', DEMO, { timeout: 20000 });
      await app.waitForLine('[dictation] shortcut registered: Alt+D', { stderr: true, timeout: 20000 });
      return;
    }
    app = await startApp({ xdg, env: peers.env, script: SIGN_IN_OP });
    await app.ready('main');
    await signInWithSpeechKey(app, peers.rest, USER_KEY);
  }

  before(async () => {
    assert.ok(existsSync(receiverBinary), `text receiver missing: ${receiverBinary}`);
    stopWindowManager = await ensureWindowManager();
    peers = await startDictationPeers();
    xdg = makeXdg();
    await launch();
    receiver = await startTextReceiver(receiverBinary);
  });

  after(async () => {
    await receiver?.stop();
    await endDictationRun({ app, peers, stopWindowManager, xdg });
  });

  test('a connection lost mid-dictation types the words already final, through the dictionary, and says the end is missing', async () => {
    await receiver.focus();
    await peers.speech.control('/__control/reset', {});
    await peers.backend.control('/__control/log/clear', {});
    // The demo dictionary writes "sorry well" as "Sorvel".
    await peers.speech.control('/__control/script', {
      scripts: [
        {
          onAudio: {
            after: 3,
            actions: [
              { tokens: [{ text: 'Note for', is_final: true, language: 'en' }, { text: ' sorry well', is_final: true, language: 'en' }] },
              { tokens: [{ text: ' and then', is_final: false, language: 'en' }] },
              { terminate: true },
            ],
          },
        },
      ],
    });
    const told = notifications().length;
    await holdKeys(app, ['alt', 'd'], async (_from, held) => {
      // Still held: the connection is gone before the release, and the press
      // is long enough not to count as a tap (the service may drop it sooner).
      await until('the connection dropped', async () => ({ closed: (await sessions())[0]?.closed, held: held() }), (s) => s.closed != null && s.held > 400);
    });
    const [call] = await until('the finished session', () => endSessionCalls(peers.backend), (list) => list.length >= 1, 30000);
    assert.deepEqual(
      { status: call.input.status, failureReason: call.input.failureReason, finalText: call.input.finalText },
      { status: 'done', failureReason: 'stt_timeout', finalText: 'Note for Sorvel' },
    );
    assert.equal(await receiver.waitForText('Note for Sorvel'), 'Note for Sorvel');
    await until('the notification', async () => notifications().slice(told).map((n) => n.body), (bodies) => bodies.length >= 1);
    assert.deepEqual(notifications().slice(told).map((n) => n.body), [SPEECH_LOST]);
    await receiver.clear();
  });

  test('a dictionary of 2,000 terms gives a start message the service takes, and the dictation works', async () => {
    const call = await backendClient(peers.env.SORVEL_API_BASE);
    const terms = Array.from({ length: 2000 }, (_, i) => `Termname${String(i).padStart(4, '0')}`);
    for (let at = 0; at < terms.length; at += 50) {
      await Promise.all(terms.slice(at, at + 50).map((term, i) => call('dictionary.save', { term, variants: [`term name ${at + i}`, `turm ${at + i}`] })));
    }
    // The runtime reads the dictionary when it starts.
    await launch();
    await receiver.focus();
    await peers.speech.control('/__control/reset', {});
    await peers.speech.control('/__control/script', {
      scripts: [
        {
          onEnd: [{ tokens: [{ text: 'Long dictionary works.', is_final: true, language: 'en' }, { text: '<end>', is_final: true }] }, { tokens: [], finished: true }],
        },
      ],
    });
    const from = await holdKeys(app, ['alt', 'd'], async (_from, held) => {
      // Held long enough not to count as a tap.
      await until('audio at the service', async () => ({ bytes: (await sessions())[0]?.audioBytes ?? 0, held: held() }), (s) => s.bytes > 0 && s.held > 400);
    });
    await app.waitForLine(/\[dictation\] state → (completed|failed)/, { stderr: true, from, timeout: 30000 });
    const [session] = await sessions();
    const { context } = session.start;
    assert.ok(contextLength(context) <= CONTEXT_CAP, `the context holds ${contextLength(context)} characters`);
    const listed = (await call('dictionary.list', undefined, 'GET')).map((e) => e.term);
    assert.equal(listed.length, 2002);
    assert.ok(context.terms.length > 0 && context.terms.every((t, i) => t === listed[i]), 'whole terms, in the dictionary order');
    assert.equal(await receiver.waitForText('Long dictionary works.'), 'Long dictionary works.');
    await receiver.clear();
  });
});
