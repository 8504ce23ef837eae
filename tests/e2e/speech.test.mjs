// One dictation's speech path in the real executable: the key goes into the
// desktop's keyring through secrets_set, a short-lived key is minted through
// the REST stand-in, the fixture's PCM streams to the WebSocket stand-in from
// the main window's web view and the scripted transcript comes back.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { build } from 'esbuild';

import { repoRoot, startApp } from './lib/app.mjs';
import { startPeer } from './lib/peers.mjs';

const USER_KEY = 'sk-e2e-user-key-0042';
const USER_ID = 'user-e2e-1';
const CHUNK_BYTES = 3200; // 100 ms at 16 kHz

// 1.2 s of a 440 Hz tone, 16-bit little-endian mono at 16 kHz.
function fixturePcm() {
  const samples = 19200;
  const pcm = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i++) pcm.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / 16000)), i * 2);
  return pcm;
}

async function pageScript() {
  const settings = JSON.parse(await import('node:fs').then((fs) => fs.readFileSync(path.join(repoRoot, 'config/build-settings.json'), 'utf8')));
  const out = await build({
    entryPoints: [path.join(repoRoot, 'web/dictation/speech/testing/e2e-entry.ts')],
    bundle: true,
    write: false,
    format: 'iife',
    target: 'es2022',
    tsconfig: path.join(repoRoot, 'tsconfig.json'),
    define: { __SORVEL_BUILD_SETTINGS__: JSON.stringify(settings) },
    logOverride: { 'empty-import-meta': 'silent' },
  });
  return out.outputFiles[0].text;
}

describe('speech in the real executable', () => {
  let rest;
  let speech;
  let app;

  before(async () => {
    [rest, speech] = await Promise.all([startPeer('soniox-rest'), startPeer('soniox')]);
    app = await startApp({
      env: { SORVEL_SONIOX_REST: rest.url, SORVEL_SONIOX_WS: `${speech.url}/transcribe-websocket` },
      script: await pageScript(),
    });
    await app.ready('main');
  });
  after(async () => {
    try {
      await app?.invoke('main', 'secrets_delete', { provider: 'soniox' });
    } catch {
      // the app may already be gone
    }
    await app?.stop();
    await Promise.all([rest?.stop(), speech?.stop()]);
  });

  test('keeps any text in the keyring through the commands, and forgets it on delete', async () => {
    const value = 'clé-🎙-'.repeat(20);
    assert.equal(await app.invoke('main', 'secrets_set', { provider: 'anthropic', value }), null);
    assert.equal(await app.invoke('main', 'secrets_get', { provider: 'anthropic' }), value);
    assert.equal(await app.invoke('main', 'secrets_delete', { provider: 'anthropic' }), null);
    assert.equal(await app.invoke('main', 'secrets_delete', { provider: 'anthropic' }), null);
    assert.equal(await app.invoke('main', 'secrets_get', { provider: 'anthropic' }), null);
    await assert.rejects(app.invoke('main', 'secrets_set', { provider: 'p'.repeat(514), value: 'v' }), /keyring: /);
  });

  test('stores the key, mints from it and streams the fixture to the transcript', async () => {
    await rest.control('/__control/keys', { valid: [USER_KEY] });
    await speech.control('/__control/script', {
      scripts: [
        {
          onAudio: { after: 3, actions: [{ tokens: [{ text: 'Bonjour', is_final: true, language: 'fr' }, { text: ' le', is_final: false, language: 'fr' }] }] },
          onEnd: [
            { tokens: [{ text: ' le monde', is_final: true, language: 'fr' }, { text: '<end>', is_final: true }] },
            { tokens: [], finished: true },
          ],
        },
      ],
    });
    const pcm = fixturePcm();
    const out = await app.page(
      'main',
      'speechDictation',
      {
        userKey: USER_KEY,
        userId: USER_ID,
        pcmBase64: pcm.toString('base64'),
        chunkBytes: CHUNK_BYTES,
        chunkIntervalMs: 20,
        languageHints: ['fr'],
        dictionaryEntries: [{ id: 'd1', term: 'Sorvel', variants: ['sorvelle'] }],
      },
      { timeout: 20000 },
    );

    assert.equal(out.storedMatches, true, 'the key came back from the keyring');
    assert.equal(await app.invoke('main', 'secrets_get', { provider: 'soniox' }), USER_KEY);
    assert.deepEqual(out.result, { text: 'Bonjour le monde', language: 'fr' });
    assert.deepEqual(out.batches[0], [
      { text: 'Bonjour', isFinal: true, language: 'fr' },
      { text: ' le', isFinal: false, language: 'fr' },
    ]);
    assert.equal(out.source, 'byok');
    assert.equal(out.failure, null);

    const { requests } = await rest.control('/__control/requests');
    const mints = requests.filter((r) => r.method === 'POST');
    assert.equal(mints.length, 1);
    assert.equal(mints[0].headers.authorization, `Bearer ${USER_KEY}`);
    assert.deepEqual(mints[0].body, { usage_type: 'transcribe_websocket', expires_in_seconds: 3600, client_reference_id: USER_ID });
    assert.equal(mints[0].origin, 'sorvel-app://localhost');
    assert.ok(requests.some((r) => r.method === 'OPTIONS'), 'the web view asked for a preflight');
    const { minted } = await rest.control('/__control/minted');

    const { sessions } = await speech.control('/__control/sessions');
    assert.equal(sessions.length, 1);
    const [session] = sessions;
    assert.equal(session.origin, 'sorvel-app://localhost');
    assert.equal(session.start.api_key, minted[0].apiKey, 'the socket got the minted key, not the user key');
    assert.equal(session.protocol, 'soniox-api-key', 'the web view took the protocol the service chose');
    assert.equal(session.connectionKey, minted[0].apiKey, 'the key went with the connection too');
    assert.deepEqual(session.start, {
      api_key: minted[0].apiKey,
      model: 'stt-rt-v5',
      audio_format: 'pcm_s16le',
      sample_rate: 16000,
      num_channels: 1,
      enable_language_identification: false,
      enable_endpoint_detection: true,
      language_hints: ['fr'],
      language_hints_strict: true,
      context: { text: 'Known terms: Sorvel (sorvelle)', terms: ['Sorvel'] },
    });
    const frames = session.frames;
    assert.equal(frames[0].type, 'text');
    const middle = frames.slice(1, -1);
    const audio = middle.filter((f) => f.type === 'binary');
    assert.ok(middle.slice(0, audio.length).every((f) => f.type === 'binary'), 'the audio comes first');
    // The end of the audio asks for the final tokens at once, just before the end marker.
    assert.deepEqual(middle.slice(audio.length).map((f) => JSON.parse(f.text)), [{ type: 'finalize' }]);
    assert.equal(audio.length, Math.ceil(pcm.length / CHUNK_BYTES));
    const received = Buffer.concat(audio.map((f) => Buffer.from(f.base64, 'base64')));
    assert.equal(createHash('sha256').update(received).digest('hex'), createHash('sha256').update(pcm).digest('hex'), 'the audio bytes in order');
    assert.deepEqual(frames.at(-1), { type: 'text', length: 0, text: '' });
  });
});
