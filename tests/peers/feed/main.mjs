// tests/peers/run feed [--port N]: a stand-in for the release feed on
// 127.0.0.1. Its first line of output is its base address.
//
// GET /{target}/{arch}/{current_version}  → 204 (no release), or 200
//     {version, notes, pub_date, url, signature}; `signature` is the base64 of
//     the detached signature file, made when the release is set.
// GET /download/{name}                    → the release's bytes
//
// The signing key pair is made at start, so nothing secret lives in the tree.
// Control endpoints (JSON):
//   GET  /__control/pubkey    {pubkey, keyId}  pubkey: base64 of the public key file (the build setting's form)
//   POST /__control/release   Release          what the feed offers from now on
//   POST /__control/answer    {mode, delayMs?} "release" (default), "none" (204), "malformed", "error" (500),
//                                              "hold" (no answer until the next mode, which answers what waits);
//                                              `delayMs`: each check is answered that much later
//   GET  /__control/requests                   what was received
//   POST /__control/reset                      no release, mode "release", log emptied
// Release: {version, notes?, name?, content? (base64) | path? (a file read now),
//           form?: "Ed" | "ED" (default "ED"),
//           delivery?: "length" (default) | "chunked" | "slow" | "stall" (a first piece, then nothing),
//           fault?: "tampered" (one byte flipped after signing) | "wrong-key"
//                 | "tampered-comment" (trusted comment edited after signing)
//                 | "other-version" (trusted comment names another version, validly signed)
//                 | "other-file" (trusted comment names another file, validly signed),
//           comment?: the whole trusted comment, overriding the usual one}
import http from 'node:http';
import { readFileSync } from 'node:fs';
import { createHash, generateKeyPairSync, randomBytes, sign } from 'node:crypto';
import { listenLoopback, runIfMain, sendJson, serveControl } from '../lib/peer.mjs';

/** An Ed25519 key pair with a random 8-byte id, in the signature files' layout. */
export function makeSigningKey() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  const keyId = randomBytes(8);
  const hexId = Buffer.from(keyId).reverse().toString('hex').toUpperCase();
  const pubText = `untrusted comment: test public key ${hexId}\n${Buffer.concat([Buffer.from('Ed'), keyId, raw]).toString('base64')}\n`;
  return { privateKey, keyId, hexId, pubkey: Buffer.from(pubText).toString('base64') };
}

/**
 * The detached signature file for `bytes`: "Ed" signs the bytes themselves,
 * "ED" their BLAKE2b-512 digest; the global signature covers the signature and
 * the trusted comment. `signedComment` lets a test sign one comment and ship another.
 */
export function signFile(key, bytes, { form = 'ED', comment, signedComment = comment }) {
  const message = form === 'ED' ? createHash('blake2b512').update(bytes).digest() : bytes;
  const signature = sign(null, message, key.privateKey);
  const global = sign(null, Buffer.concat([signature, Buffer.from(signedComment)]), key.privateKey);
  return [
    `untrusted comment: signature from test key ${key.hexId}`,
    Buffer.concat([Buffer.from(form), key.keyId, signature]).toString('base64'),
    `trusted comment: ${comment}`,
    global.toString('base64'),
    '',
  ].join('\n');
}

export async function startFeedPeer({ port = 0 } = {}) {
  const key = makeSigningKey();
  const otherKey = makeSigningKey();
  let release = null; // {version, notes, name, bytes, delivery, signature}
  let mode = 'release';
  let delayMs = 0;
  // Checks that arrived while the mode was "hold".
  let held = [];
  const releaseHeld = () => {
    const waiting = held;
    held = [];
    for (const [req, res] of waiting) answerCheck(req, res);
  };
  let requests = [];

  function prepare(spec) {
    const name = spec.name ?? `sorvel-${spec.version}-linux-x86_64`;
    const bytes = spec.path ? readFileSync(spec.path) : Buffer.from(spec.content ?? '', 'base64');
    const stamp = Math.floor(Date.now() / 1000);
    const usual = (file, version) => `timestamp:${stamp}\tfile:${file}\tversion:${version}`;
    const comment = spec.comment ?? usual(name, spec.version);
    let signed = { comment };
    if (spec.fault === 'tampered-comment') signed = { comment: comment.replace(/version:\S+/, 'version:99.0.0'), signedComment: comment };
    if (spec.fault === 'other-version') signed = { comment: usual(name, '0.0.1') };
    if (spec.fault === 'other-file') signed = { comment: usual('something-else', spec.version) };
    const signature = signFile(spec.fault === 'wrong-key' ? otherKey : key, bytes, { form: spec.form ?? 'ED', ...signed });
    let served = bytes;
    if (spec.fault === 'tampered' && bytes.length > 0) {
      served = Buffer.from(bytes);
      served[served.length >> 1] ^= 0x01;
    }
    return {
      version: spec.version,
      notes: spec.notes ?? '',
      name,
      bytes: served,
      delivery: spec.delivery ?? 'length',
      signature: Buffer.from(signature).toString('base64'),
    };
  }

  function serveDownload(res) {
    const bytes = release.bytes;
    if (release.delivery === 'length') {
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': bytes.length });
      res.end(bytes);
      return;
    }
    // No length: node sends the body chunked.
    res.writeHead(200, { 'content-type': 'application/octet-stream' });
    const pieces = release.delivery === 'slow' ? 8 : 4;
    const size = Math.max(1, Math.ceil(bytes.length / pieces));
    let at = 0;
    let gone = false;
    // A client that gave up (a size cap) must not take the stand-in down with it.
    res.on('close', () => (gone = true));
    res.on('error', () => (gone = true));
    const next = () => {
      if (gone) return;
      if (release.delivery === 'stall' && at > 0) return;
      if (at >= bytes.length) return res.end();
      res.write(bytes.subarray(at, at + size));
      at += size;
      setTimeout(next, release.delivery === 'slow' ? 150 : 0);
    };
    next();
  }

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (!url.pathname.startsWith('/__control/')) requests.push({ method: req.method, path: url.pathname });
    const handled = await serveControl(req, res, url, {
      'GET pubkey': () => ({ pubkey: key.pubkey, keyId: key.hexId }),
      'POST release': (body) => {
        try {
          release = prepare(body ?? {});
          return { ok: true, name: release.name };
        } catch (error) {
          return { status: 400, body: { error: String(error) } };
        }
      },
      'POST answer': (body) => {
        mode = body?.mode ?? 'release';
        delayMs = Number(body?.delayMs ?? 0);
        if (mode !== 'hold') releaseHeld();
        return { ok: true };
      },
      'GET requests': () => requests,
      'POST reset': () => {
        release = null;
        mode = 'release';
        delayMs = 0;
        requests = [];
        releaseHeld();
        return { ok: true };
      },
    });
    if (handled) return;

    if (req.method === 'GET' && url.pathname.startsWith('/download/')) {
      if (!release || decodeURIComponent(url.pathname.slice('/download/'.length)) !== release.name) {
        res.writeHead(404).end();
        return;
      }
      serveDownload(res);
      return;
    }
    const parts = url.pathname.split('/').filter(Boolean);
    if (req.method !== 'GET' || parts.length !== 3) {
      res.writeHead(404).end();
      return;
    }
    if (mode === 'hold') {
      held.push([req, res]);
      return;
    }
    if (delayMs > 0) setTimeout(() => answerCheck(req, res), delayMs);
    else answerCheck(req, res);
  });

  function answerCheck(req, res) {
    if (mode === 'error') return sendJson(req, res, 500, { error: 'feed broke' });
    if (mode === 'malformed') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end('{"version": "9.9.9", "url": ');
      return;
    }
    if (mode === 'none' || !release) {
      res.writeHead(204).end();
      return;
    }
    sendJson(req, res, 200, {
      version: release.version,
      notes: release.notes,
      pub_date: '2026-09-01T10:00:00Z',
      url: `http://127.0.0.1:${peer.port}/download/${encodeURIComponent(release.name)}`,
      signature: release.signature,
    });
  }

  const peer = await listenLoopback(server, port);
  return { url: `http://127.0.0.1:${peer.port}`, port: peer.port, pubkey: key.pubkey, close: peer.close };
}

await runIfMain(import.meta.url, startFeedPeer);
