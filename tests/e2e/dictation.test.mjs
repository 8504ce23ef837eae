// A whole dictation on the desktop: the real executable, signed in to the
// backend stand-in, holds Alt+D (XTest) while a spoken phrase plays into the
// virtual microphone; the speech stand-in answers with tokens, and at release
// the text, after the user's dictionary and snippet, is typed into a focused
// GTK text window. The finished session reaches the backend through the
// outbox. Escape cancels and types nothing. After a restart the speech key
// comes from the backend and the language-model stand-in polishes the text.
// Runs in tests/desktop/session.sh; starts openbox for the focus when the
// session has no window manager.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { binary, makeXdg, startApp, waitFor } from './lib/app.mjs';
import {
  DEMO, endDictationRun, endSessionCalls, ensureWindowManager, holdKeys, SIGN_IN_OP, signInWithSpeechKey, startDictationPeers, startTextReceiver, speak,
} from './lib/dictation.mjs';
import { HISTORY_OP } from './lib/history.mjs';
import { clickTray } from './lib/tray.mjs';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const APP_ORIGIN = 'sorvel-app://localhost';
const USER_KEY = 'sk-e2e-dictation-0042';
const ANTHROPIC_KEY = 'sk-ant-e2e-dictation';

// What the speech stand-in "hears": the demo dictionary turns "sorry well"
// into "Sorvel" and the demo snippet expands "my signature".
const SPOKEN = [
  { onAudio: [{ text: 'Note for', is_final: true, language: 'en' }, { text: ' sorry', is_final: false, language: 'en' }] },
  { onEnd: [{ text: ' sorry well, my signature', is_final: true, language: 'en' }] },
];
const TYPED = 'Note for Sorvel, Best regards,\nDemo User';

function speechScript() {
  return {
    onAudio: { after: 3, actions: [{ tokens: SPOKEN[0].onAudio }] },
    onEnd: [{ tokens: [...SPOKEN[1].onEnd, { text: '<end>', is_final: true }] }, { tokens: [], finished: true }],
  };
}

/** A signed-in client of the backend stand-in, as the test itself. */
async function backendClient(base) {
  const signIn = await fetch(`${base}/api/auth/sign-in/email`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', origin: APP_ORIGIN },
    body: JSON.stringify(DEMO),
  });
  assert.equal(signIn.status, 200, 'the test signs in to the backend stand-in');
  const cookie = signIn.headers.getSetCookie().map((c) => c.split(';')[0]).join('; ');
  const call = async (procedure, input, method = 'GET') => {
    const url = new URL(`/trpc/${procedure}`, base);
    const init = { method, headers: { cookie, origin: APP_ORIGIN, 'content-type': 'application/json' } };
    if (method === 'GET' && input !== undefined) url.searchParams.set('input', JSON.stringify({ json: input }));
    if (method === 'POST') init.body = JSON.stringify({ json: input });
    const res = await fetch(url, init);
    const body = await res.json();
    if (!res.ok) throw new Error(`${procedure}: ${JSON.stringify(body)}`);
    return body.result.data.json;
  };
  return { query: (p, input) => call(p, input), mutate: (p, input) => call(p, input, 'POST') };
}

/** Whether another X client can grab Escape under these modifiers now ("grabbed") or someone holds it ("taken"). */
async function escapeGrab(modifiers = 'none') {
  const { stdout } = await run('/usr/bin/python3', [path.join(here, 'lib', 'grab_key.py'), 'Escape', modifiers]);
  return stdout.trim();
}

describe('a whole dictation on the desktop', { skip: !process.env.DISPLAY && 'needs tests/desktop/session.sh' }, () => {
  let peers;
  let backend;
  let rest;
  let speech;
  let anthropic;
  let xdg;
  let app;
  let receiver;
  let phrase;
  let userId;
  let slackProfile;
  let stopWindowManager;
  const receiverBinary = path.join(path.dirname(binary), 'sorvel_text_receiver');

  before(async () => {
    assert.ok(existsSync(receiverBinary), `text receiver missing: ${receiverBinary}`);
    stopWindowManager = await ensureWindowManager();
    peers = await startDictationPeers({ anthropic: true });
    ({ backend, rest, speech, anthropic } = peers);
    phrase = await speak('Note for Sorvel, my signature.');
    // A profile aimed at Slack, there before the app reads the profiles.
    const client = await backendClient(backend.url);
    const base = (await client.query('profiles.list')).find((p) => p.isDefault);
    slackProfile = await client.mutate('profiles.save', {
      name: 'Slack',
      priority: 10,
      promptContent: base.promptContent,
      languages: base.languages,
      cleanupModel: base.cleanupModel,
      cleanupEnabled: false,
      matcher: { appIds: ['slack'], customPatterns: [] },
    });
    xdg = makeXdg();
    app = await startApp({ xdg, env: peers.env, script: SIGN_IN_OP + HISTORY_OP });
    await app.ready('main');
    // Into the desktop's keyring before the page reads it for the first dictation.
    assert.equal(await app.invoke('main', 'secrets_set', { provider: 'anthropic', value: ANTHROPIC_KEY }), null);
    userId = await signInWithSpeechKey(app, rest, USER_KEY);
    receiver = await startTextReceiver(receiverBinary);
  });

  after(async () => {
    await receiver?.stop();
    await endDictationRun({ app, secrets: ['soniox', 'anthropic'], peers, stopWindowManager, xdg, phrase });
  });

  test('hold, speak, release: the rewritten text is typed and the session reaches the backend', async () => {
    await speech.control('/__control/script', { scripts: [speechScript()] });
    await backend.control('/__control/log/clear', {});
    await receiver.focus();
    const from = await holdKeys(app, ['alt', 'd'], () => run('paplay', ['--device=micfeed', phrase]));
    await app.waitForLine('[dictation] state → completed', { stderr: true, from, timeout: 20000 });
    assert.equal(await receiver.waitForText(TYPED), TYPED);

    const { sessions } = await speech.control('/__control/sessions');
    const session = sessions.at(-1);
    assert.ok(session.frames.filter((f) => f.type === 'binary').length > 3, 'the microphone audio went to the speech socket');
    assert.deepEqual(session.start.context?.terms?.includes('Sorvel'), true, 'the dictionary went along as terms');

    const calls = await waitFor(() => endSessionCalls(backend), (list) => list.length >= 1);
    // Time for a second report to show up if one were sent.
    await sleep(500);
    const all = await endSessionCalls(backend);
    assert.equal(all.length, 1, 'one report for one dictation');
    const [{ input, userId: reportedFor }] = calls;
    assert.equal(reportedFor, userId);
    assert.equal(input.status, 'done');
    assert.equal(input.finalText, TYPED);
    assert.equal(input.insertMethod, 'keystrokes');
    assert.equal(input.sttSource, 'byok');
    assert.equal(input.llmTokens, 0);
    assert.equal(input.targetApp.name, 'text receiver');
    assert.match(input.targetApp.exeName, /sorvel_text_receiver/);
    assert.ok(input.sttDurationSeconds >= 1);
    assert.ok(new Date(input.endedAt) > new Date(input.startedAt));
    const profiles = await (await backendClient(backend.url)).query('profiles.list');
    assert.equal(input.profileId, profiles.find((p) => p.isDefault).id);
    assert.equal('cancelReason' in input, false);
    assert.equal('failureReason' in input, false);
  });

  test('a server error reading the session while History opens from the tray leaves the dictation its snippet and dictionary', async () => {
    const where = async () => new URL(await app.page('main', 'location')).pathname;
    // From a page that shows none of the lists, so that the tray's History is a navigation of its own.
    await app.page('main', 'emit', { event: 'app:navigate', payload: { route: '/about' } });
    await waitFor(where, (p) => p === '/about', { what: 'the about page' });
    await backend.control('/__control/log/clear', {});
    // Lists asked again now would still be on their way during the dictation below.
    for (const list of ['dictionary.list', 'snippets.list', 'profiles.list']) {
      await backend.control('/__control/fault', { target: `trpc:${list}`, delayMs: 60000 });
    }
    await backend.control('/__control/fault', { target: 'auth:/get-session', status: 503, times: 1 });
    try {
      assert.deepEqual(await clickTray('History'), { clicked: 'History' });
      const sessionReads = async () => (await backend.control('/__control/log')).requests.filter((r) => r.path === '/api/auth/get-session');
      // The refused read, then the guard's next one that lets History through.
      await waitFor(sessionReads, (reads) => reads.length >= 2, { what: 'the session read again' });
      await waitFor(where, (p) => p === '/history', { what: 'the history page' });

      await receiver.clear();
      await speech.control('/__control/script', { scripts: [speechScript()] });
      await receiver.focus();
      const from = await holdKeys(app, ['alt', 'd'], () => run('paplay', ['--device=micfeed', phrase]));
      await app.waitForLine('[dictation] state → completed', { stderr: true, from, timeout: 20000 });
      assert.equal(await receiver.waitForText(TYPED), TYPED);
      const [{ input }] = await waitFor(() => endSessionCalls(backend), (list) => list.length >= 1);
      assert.equal(input.finalText, TYPED);
    } finally {
      await backend.control('/__control/faults/clear', {});
    }
  });

  test('the dictation is at the top of History; deleting it there removes it from the backend', async () => {
    const [{ input }] = await endSessionCalls(backend);
    const listed = await app.page('main', 'historyRows', { expectFirst: input.id }, { timeout: 40000 });
    assert.deepEqual(listed[0], { id: input.id, text: TYPED }, 'the newest row is the dictation just made');
    await app.invoke('main', 'clipboard|write_text', { text: 'before the copy' });
    await app.page('main', 'historyCopy', { id: input.id }, { timeout: 30000 });
    assert.equal(await app.invoke('main', 'clipboard|read_text'), TYPED, 'Ctrl+Enter put the text on the desktop clipboard');
    await backend.control('/__control/log/clear', {});
    const left = await app.page('main', 'historyDelete', { id: input.id }, { timeout: 30000 });
    assert.equal(left.includes(input.id), false);
    const deletes = (await backend.control('/__control/log')).calls.filter((c) => c.path === 'dictation.deleteSession');
    assert.deepEqual(deletes.map((c) => c.input), [{ id: input.id }]);
    const { items } = await (await backendClient(backend.url)).query('dictation.listSessions', { limit: 50 });
    assert.equal(items.some((s) => s.id === input.id), false, 'the backend no longer holds it');
  });

  test('a window of an application a profile aims at gets that profile; its class and executable come from the query', async () => {
    const slack = await startTextReceiver(receiverBinary, { windowClass: 'slack' });
    try {
      await speech.control('/__control/script', { scripts: [speechScript()] });
      await backend.control('/__control/log/clear', {});
      await slack.focus();
      const focused = await app.invoke('main', 'platform_get_focused_app');
      assert.deepEqual(Object.keys(focused), ['bundleId', 'exeName', 'windowTitle', 'focusedUrl'], 'the fields in their order');
      // GTK spells the class half of WM_CLASS from the program name it was given.
      assert.match(focused.bundleId, /^slack$/i, 'the window class, not the executable path');
      assert.deepEqual({ ...focused, bundleId: undefined }, { bundleId: undefined, exeName: 'sorvel_text_receiver', windowTitle: 'text receiver', focusedUrl: null });
      const from = await holdKeys(app, ['alt', 'd'], () => run('paplay', ['--device=micfeed', phrase]));
      await app.waitForLine('[dictation] state → completed', { stderr: true, from, timeout: 20000 });
      assert.equal(await slack.waitForText(TYPED), TYPED);
      const [{ input }] = await waitFor(() => endSessionCalls(backend), (list) => list.length >= 1);
      assert.equal(input.profileId, slackProfile.id, 'the profile aimed at Slack applied');
    } finally {
      await slack.stop();
    }
  });

  test('Escape pressed while Alt+D is still held cancels: nothing typed, reported cancelled, nothing left grabbed', async () => {
    await receiver.clear();
    await speech.control('/__control/script', { scripts: [speechScript()] });
    await backend.control('/__control/log/clear', {});
    await receiver.focus();
    const lockStates = ['none', 'lock', 'numlock', 'lock+numlock'];
    for (const locks of lockStates) assert.equal(await escapeGrab(locks), 'grabbed', `Escape (${locks}) is free before the dictation`);
    const from = await holdKeys(app, ['alt', 'd'], async (since) => {
      for (const locks of lockStates) {
        assert.equal(await waitFor(() => escapeGrab(locks), (state) => state === 'taken'), 'taken', `Escape (${locks}) is ours while the key is held`);
      }
      await run('paplay', ['--device=micfeed', phrase]);
      // Alt and D stay down: the press arrives as Alt+Escape.
      await run('xdotool', ['key', 'Escape']);
      await app.waitForLine('[dictation] state → cancelled', { stderr: true, from: since, timeout: 10000 });
    });
    // Nothing may be typed or completed after the cancel: only a pause can show that.
    await sleep(1000);
    assert.equal(app.stderrLines.slice(from).some((l) => l.includes('[dictation] state → completed')), false);
    assert.equal(await receiver.text(), '');
    const [call] = await waitFor(() => endSessionCalls(backend), (list) => list.length >= 1);
    assert.equal(call.input.status, 'cancelled');
    assert.equal(call.input.cancelReason, 'esc');
    // Escape is the focused application's again once nothing can be cancelled,
    // whatever the lock keys.
    for (const locks of lockStates) {
      assert.equal(await waitFor(() => escapeGrab(locks), (state) => state === 'grabbed'), 'grabbed', `Escape (${locks}) is free again`);
    }
  });

  test('D let go with Alt still held: Escape in the tail cancels, nothing typed, the target keeps the focus', async () => {
    await receiver.clear();
    await speech.control('/__control/script', { scripts: [speechScript()] });
    await backend.control('/__control/log/clear', {});
    await receiver.focus();
    const from = app.stderrLines.length;
    await run('xdotool', ['keydown', 'alt+d']);
    try {
      await app.waitForLine('[dictation] state → recording', { stderr: true, from, timeout: 15000 });
      await run('paplay', ['--device=micfeed', phrase]);
      // No audio comes past the release, so the session stays in its tail.
      await run('pactl', ['suspend-source', 'vmic', '1']);
      // One run lets D go and presses Escape right after, in that order: the
      // tail is short, and a second program started after the release was
      // seen could come too late on a busy machine. Alt is still down: this
      // is Alt+Escape, which the window manager binds too.
      await run('xdotool', ['keyup', 'd', 'key', 'Escape']);
      await app.waitForLine('[dictation] state → cancelled', { stderr: true, from, timeout: 10000 });
      const lines = app.stderrLines.slice(from);
      const at = (state) => lines.findIndex((l) => l.includes(`[dictation] state → ${state}`));
      assert.ok(at('finalizing') >= 0 && at('finalizing') < at('cancelled'), 'the release came first: Escape cancelled the tail');
    } finally {
      await run('pactl', ['suspend-source', 'vmic', '0']);
      await run('xdotool', ['keyup', 'd']);
      await run('xdotool', ['keyup', 'alt']);
    }
    const [call] = await waitFor(() => endSessionCalls(backend), (list) => list.length >= 1);
    assert.equal(call.input.status, 'cancelled');
    assert.equal(call.input.cancelReason, 'esc');
    assert.equal(await receiver.text(), '');
    const active = (await run('xdotool', ['getactivewindow', 'getwindowname'])).stdout.trim();
    assert.equal(active, 'text receiver', 'the window manager did not get the Escape');
  });

  test('Alt+D pressed again just after the release: the first text waits for the keys to be let go and arrives whole', async () => {
    await receiver.clear();
    // The first answer waits at the stand-in until the second press is heard,
    // so that press comes before the text is due however slow the machine;
    // the second dictation hears nothing.
    const first = speechScript();
    const silent = { onEnd: [{ tokens: [{ text: '<end>', is_final: true }] }, { tokens: [], finished: true }] };
    await speech.control('/__control/script', { scripts: [{ ...first, onEnd: [{ hold: 'first answer' }, ...first.onEnd] }, silent] });
    await backend.control('/__control/log/clear', {});
    await receiver.focus();
    const from = await holdKeys(app, ['alt', 'd'], () => run('paplay', ['--device=micfeed', phrase]));
    // The first dictation asks for its answer once its tail is over: a press
    // from then on starts the next one, which the console shows.
    await waitFor(() => speech.control('/__control/gates'), (g) => g.waiting.includes('first answer'), { what: 'the first answer asked for' });
    // Pressed again, and held while the first text is due: our own grab then has the keyboard.
    const again = app.stderrLines.length;
    await run('xdotool', ['keydown', 'alt+d']);
    let letGo;
    try {
      await app.waitForLine(/\[dictation\] state → (preparing|recording)/, { stderr: true, from: again, timeout: 15000 });
      await speech.control('/__control/release', { gate: 'first answer' });
      await app.waitForLine('[insertion] waiting for the held shortcut to be let go', { stderr: true, from: again, timeout: 20000 });
    } finally {
      letGo = app.stderrLines.length;
      await run('xdotool', ['keyup', 'd']);
      await run('xdotool', ['keyup', 'alt']);
    }
    assert.equal(await receiver.waitForText(TYPED), TYPED, 'the whole text reached the focused window');
    await app.waitForLine('[dictation] state → completed', { stderr: true, from: letGo, timeout: 20000 });
    assert.equal(
      app.stderrLines.slice(from, letGo).some((l) => l.includes('[dictation] state → completed')),
      false,
      'not reported inserted while the keys were held',
    );
    const calls = await waitFor(() => endSessionCalls(backend), (list) => list.some((c) => c.input.status === 'done'));
    assert.equal(calls.find((c) => c.input.status === 'done').input.finalText, TYPED);
  });

  test('after a restart: the backend mints the speech key and the model polishes the text', async () => {
    const client = await backendClient(backend.url);
    const profile = (await client.query('profiles.list')).find((p) => p.isDefault);
    const { id, name, priority, promptContent, languages, cleanupModel, matcher } = profile;
    await client.mutate('profiles.save', { id, name, priority, promptContent, languages, cleanupModel, matcher, cleanupEnabled: true });
    await app.invoke('main', 'secrets_delete', { provider: 'soniox' });
    await app.stop();
    await receiver.clear();

    app = await startApp({ xdg, env: peers.env, script: SIGN_IN_OP });
    await app.ready('main');
    assert.equal(await app.page('main', 'userId', {}, { timeout: 20000 }), userId, 'still signed in');
    await app.waitForLine('[dictation] shortcut registered: Alt+D', { stderr: true, timeout: 20000 });
    await speech.control('/__control/script', { scripts: [speechScript()] });
    await anthropic.control('/__control/script', { scripts: [{ kind: 'ok', deltas: ['Polished ', 'by the ', 'model.'], usage: { input: 30, output: 5 } }] });
    await backend.control('/__control/log/clear', {});
    await receiver.focus();
    const from = await holdKeys(app, ['alt', 'd'], () => run('paplay', ['--device=micfeed', phrase]));
    await app.waitForLine('[dictation] state → completed', { stderr: true, from, timeout: 30000 });
    assert.equal(await receiver.waitForText('Polished by the model.'), 'Polished by the model.');

    const { requests } = await anthropic.control('/__control/requests');
    const message = requests.filter((r) => r.path === '/v1/messages').at(-1);
    assert.equal(message.body.messages[0].content, TYPED, 'the model got the rewritten transcript');
    const { sessions } = await speech.control('/__control/sessions');
    assert.match(sessions.at(-1).connectionKey ?? sessions.at(-1).start?.api_key ?? '', /^temp:/, 'the socket got the backend-minted key');
    const [call] = await waitFor(() => endSessionCalls(backend), (list) => list.length >= 1);
    assert.equal(call.input.sttSource, 'discovery');
    assert.equal(call.input.finalText, 'Polished by the model.');
    assert.equal(call.input.llmTokens, 35);
  });

  test('a long polished answer, still streaming past the first-piece wait, is typed whole', { timeout: 240_000 }, async () => {
    // 1,500 pieces at 50 a second: the answer takes 30 s to come.
    const deltas = ['Long', ...Array.from({ length: 1499 }, () => ' x')];
    const polished = deltas.join('');
    await receiver.clear();
    await speech.control('/__control/script', { scripts: [speechScript()] });
    await anthropic.control('/__control/script', { scripts: [{ kind: 'ok', deltas, perSecond: 50, usage: { input: 30, output: 1500 } }] });
    await backend.control('/__control/log/clear', {});
    await receiver.focus();
    const from = await holdKeys(app, ['alt', 'd'], () => run('paplay', ['--device=micfeed', phrase]));
    await app.waitForLine('[dictation] state → refining', { stderr: true, from, timeout: 30000 });
    await app.waitForLine('[dictation] state → completed', { stderr: true, from, timeout: 180000 });
    assert.equal(await receiver.waitForText(polished, { timeout: 60000 }), polished);
    assert.ok(!app.stderrLines.slice(from).some((l) => l.includes('falling back to raw transcript')), 'the polished text was used');
    const [call] = await waitFor(() => endSessionCalls(backend), (list) => list.length >= 1, { timeout: 30000 });
    assert.equal(call.input.finalText, polished);
  });
});
