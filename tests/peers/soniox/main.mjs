// tests/peers/run soniox [--port N]: a stand-in for the real-time speech
// WebSocket on 127.0.0.1. Its first line of output is its base address (ws://);
// the socket is at "/transcribe-websocket", the control endpoints at "/__control".
//
// Every conversation is recorded: the start frame, then every frame in order.
// Control endpoints (JSON over HTTP, same port):
//   POST /__control/script   {scripts: [Script, ...]}  one script per coming connection,
//                                                       in order; afterwards the default
//   POST /__control/keys     {valid: ["key", ...]}     keys that are accepted (default: any
//                                                       non-empty key); others get error 401
//   POST /__control/auth     {refuseStartMessageKeys: true}  a key sent only in the start frame
//                                                       gets error 401, as the service will do
//   GET  /__control/sessions                           what each conversation received, and
//                                                       when (times: connected, upgrade, answered,
//                                                       start, firstAudio, lastAudio; epoch ms)
//   POST /__control/release  {gate: "name"}           lets every {hold: "name"} go on, now and
//                                                       later; GET /__control/gates tells which
//                                                       gates a conversation waits at ("waiting")
//                                                       and which are open ("released")
//   POST /__control/reset
// Script: {
//   handshake?: "accept" | "hang" | {delayMs},        "hang": the upgrade is never answered
//   onConnect?: Action[],                               right after the upgrade
//   onStart?: Action[],                                 after the start frame
//   onAudio?: {after: n, actions: Action[]},            after the n-th binary frame
//   onFinalize?: Action[],                              after a {"type": "finalize"} message
//   onEnd?: Action[],                                   after the "" end marker
// }
// Manual finalisation, as the service documents it: {"type": "finalize"} makes it
// return every token of the audio so far as final, then a final "<fin>" token; the
// "" end marker then only finishes. A script without onFinalize plays its onEnd at
// the finalize (its transcript is the audio's) and nothing more at the end marker;
// an end marker with no finalize before it plays onFinalize, then onEnd, since the
// end of the stream finalises everything too. A later finalize answers "<fin>"
// alone; one after the end marker is only recorded.
// Action: {json: object} | {text: "raw text"} | {binary: "text sent as bytes"} | {binaryHex: "fffe"}
//         | {close: code, reason?} | {terminate: true} | {delayMs: n}
//         | {hold: "gate"}                           waits until the gate is released
//         | {tokens: [Token, ...], finished?: true}    shorthand for {json: {tokens, finished}}
// The default script answers the end marker with the transcript "Hello world" and `finished`.
//
// The key comes with the connection (the protocols list ["soniox-api-key", key], answered
// with "soniox-api-key", or "Authorization: Bearer key") or in the start frame's `api_key`;
// the connection's key wins. A start frame whose `context` is not an object (sections
// `general`, `text`, `terms`, `translation_terms`), or whose texts add up to more than
// 10,000 characters, gets error 400.
import http from 'node:http';
import { createHash } from 'node:crypto';
import { WebSocketServer } from 'ws';
import { corsHeaders, keyAccepted, listenLoopback, runIfMain, sendJson, serveControl } from '../lib/peer.mjs';

export const WS_PATH = '/transcribe-websocket';
export const KEY_PROTOCOL = 'soniox-api-key';

/** The key sent with the upgrade request and how, or nulls. */
function connectionKey(req) {
  const offered = (req.headers['sec-websocket-protocol'] ?? '')
    .split(',')
    .map((p) => p.trim())
    .filter(Boolean);
  const at = offered.indexOf(KEY_PROTOCOL);
  if (at >= 0 && offered[at + 1]) return { key: offered[at + 1], via: 'protocols' };
  const bearer = /^Bearer (.+)$/.exec(req.headers.authorization ?? '');
  if (bearer) return { key: bearer[1], via: 'authorization' };
  return { key: null, via: null };
}

const isStringArray = (v) => Array.isArray(v) && v.every((x) => typeof x === 'string');
const isPairArray = (v, a, b) => Array.isArray(v) && v.every((x) => x && typeof x[a] === 'string' && typeof x[b] === 'string');

/** Why a start frame's `context` is refused, or null when it is absent or well formed. */
export function contextProblem(context) {
  if (context === undefined) return null;
  if (!context || typeof context !== 'object' || Array.isArray(context)) return 'context must be an object';
  const known = new Set(['general', 'text', 'terms', 'translation_terms']);
  const unknown = Object.keys(context).find((k) => !known.has(k));
  if (unknown) return `unknown context section: ${unknown}`;
  if (context.text !== undefined && typeof context.text !== 'string') return 'context.text must be a string';
  if (context.terms !== undefined && !isStringArray(context.terms)) return 'context.terms must be a list of strings';
  if (context.general !== undefined && !isPairArray(context.general, 'key', 'value')) return 'context.general must be a list of {key, value}';
  if (context.translation_terms !== undefined && !isPairArray(context.translation_terms, 'source', 'target'))
    return 'context.translation_terms must be a list of {source, target}';
  const length = contextLength(context);
  if (length > CONTEXT_CAP) return `context too long: ${length} characters, at most ${CONTEXT_CAP}`;
  return null;
}

/** The service's limit on the whole context: every text in it, all sections together. */
export const CONTEXT_CAP = 10000;

export function contextLength(context) {
  const sum = (list, ...keys) => (list ?? []).reduce((n, item) => n + keys.reduce((m, k) => m + (k ? item[k].length : item.length), 0), 0);
  return (context.text?.length ?? 0) + sum(context.terms, null) + sum(context.general, 'key', 'value') + sum(context.translation_terms, 'source', 'target');
}

const token = (text, isFinal, extra = {}) => ({
  text,
  is_final: isFinal,
  language: 'en',
  confidence: 0.97,
  start_ms: 0,
  end_ms: 0,
  ...extra,
});

export const DEFAULT_SCRIPT = Object.freeze({
  onFinalize: [
    { tokens: [token('Hello', true), token(' wor', false)] },
    { tokens: [token(' world', true)] },
    { tokens: [token('<fin>', true)] },
  ],
  onEnd: [{ tokens: [], finished: true }, { close: 1000 }],
});

export const FINALIZE_TYPE = 'finalize';

const now = () => performance.timeOrigin + performance.now();

export async function startSonioxPeer({ port = 0 } = {}) {
  const connectedAt = new WeakMap();
  let scripts = [];
  let validKeys = null;
  let refuseStartMessageKeys = false;
  let sessions = [];
  // name → {released, open: Promise, waiting: count}
  let gates = new Map();
  const gate = (name) => {
    if (!gates.has(name)) {
      let open;
      const opened = new Promise((resolve) => (open = resolve));
      gates.set(name, { released: false, waiting: 0, opened, open });
    }
    return gates.get(name);
  };
  const wss = new WebSocketServer({
    noServer: true,
    perMessageDeflate: false,
    // A browser that offered protocols drops a connection that picks none.
    handleProtocols: (offered) => (offered.has(KEY_PROTOCOL) ? KEY_PROTOCOL : false),
  });

  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  async function play(ws, actions = []) {
    for (const action of actions) {
      if (ws.readyState !== ws.OPEN) return;
      if (action.delayMs !== undefined) await sleep(action.delayMs);
      else if (action.hold !== undefined) await waitAt(gate(action.hold));
      else if (action.json !== undefined) ws.send(JSON.stringify(action.json));
      else if (action.tokens !== undefined) ws.send(JSON.stringify(action.finished ? { tokens: action.tokens, finished: true } : { tokens: action.tokens }));
      else if (action.text !== undefined) ws.send(action.text, { binary: false });
      else if (action.binary !== undefined) ws.send(Buffer.from(action.binary, 'utf8'), { binary: true });
      else if (action.binaryHex !== undefined) ws.send(Buffer.from(action.binaryHex, 'hex'), { binary: true });
      else if (action.close !== undefined) ws.close(action.close, action.reason ?? '');
      else if (action.terminate) ws.terminate();
    }
  }

  async function waitAt(held) {
    if (held.released) return;
    held.waiting += 1;
    await held.opened;
    held.waiting -= 1;
  }

  function converse(ws, req, script, times) {
    const withConnection = connectionKey(req);
    const session = {
      id: sessions.length + 1,
      origin: req.headers.origin ?? null,
      protocol: ws.protocol || null,
      connectionKey: withConnection.key,
      keyVia: withConnection.via,
      start: null,
      frames: [],
      audioBytes: 0,
      endMarkers: 0,
      // Finalize messages received, and how many had come before the first end marker.
      finalizes: 0,
      finalizesBeforeEnd: 0,
      closed: null,
      // When each step of the conversation came (epoch ms, sub-ms), for the benches.
      times,
    };
    sessions.push(session);
    let binaryCount = 0;
    let queue = Promise.resolve();
    const schedule = (actions) => {
      queue = queue.then(() => play(ws, actions)).catch(() => {});
    };

    ws.on('message', (data, isBinary) => {
      const bytes = Buffer.isBuffer(data) ? data : Buffer.concat(Array.isArray(data) ? data : [Buffer.from(data)]);
      if (isBinary) {
        times.firstAudio ??= now();
        times.lastAudio = now();
        binaryCount += 1;
        session.audioBytes += bytes.length;
        session.frames.push({ type: 'binary', length: bytes.length, base64: bytes.toString('base64') });
        if (script.onAudio && binaryCount === script.onAudio.after) schedule(script.onAudio.actions);
        return;
      }
      const text = bytes.toString('utf8');
      times.start ??= now();
      session.frames.push({ type: 'text', length: bytes.length, text });
      if (session.start === null && text !== '') {
        try {
          session.start = JSON.parse(text);
        } catch {
          session.start = { unparsable: text };
        }
        const refuse = (code, message) => schedule([{ json: { error_code: code, error_message: message } }, { close: 1000 }]);
        if (session.connectionKey === null && refuseStartMessageKeys) {
          refuse(401, 'The API key must be sent with the connection.');
          return;
        }
        const key = session.connectionKey ?? session.start?.api_key;
        if (session.connectionKey === null && typeof key === 'string') session.keyVia = 'start';
        if (!keyAccepted(key, validKeys)) {
          refuse(401, 'Invalid API key.');
          return;
        }
        const problem = contextProblem(session.start?.context);
        if (problem) {
          refuse(400, problem);
          return;
        }
        schedule(script.onStart);
        return;
      }
      if (text === '') {
        session.endMarkers += 1;
        if (session.endMarkers !== 1) return;
        if (session.finalizes === 0) {
          schedule(script.onFinalize);
          schedule(script.onEnd);
        } else if (script.onFinalize) {
          schedule(script.onEnd);
        }
        return;
      }
      let control = null;
      try {
        control = JSON.parse(text);
      } catch {
        control = null;
      }
      if (control && control.type === FINALIZE_TYPE) {
        session.finalizes += 1;
        if (session.endMarkers > 0) return;
        session.finalizesBeforeEnd += 1;
        // A later finalize covers only audio since the last one: here, none.
        if (session.finalizes === 1) schedule(script.onFinalize ?? script.onEnd);
        else schedule([{ tokens: [token('<fin>', true)] }]);
      }
    });
    ws.on('close', (code) => {
      session.closed = { code };
    });
    schedule(script.onConnect);
  }

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (req.method === 'OPTIONS') {
      res.writeHead(204, corsHeaders(req));
      res.end();
      return;
    }
    const controlled = await serveControl(req, res, url, {
      'POST script': (body) => {
        if (!body || !Array.isArray(body.scripts)) return { status: 400, body: { error: 'expected {scripts: [...]}' } };
        scripts.push(...body.scripts);
        return { queued: scripts.length };
      },
      'POST keys': (body) => {
        validKeys = body && Array.isArray(body.valid) ? body.valid : null;
        return { valid: validKeys };
      },
      'POST auth': (body) => {
        refuseStartMessageKeys = body?.refuseStartMessageKeys === true;
        return { refuseStartMessageKeys };
      },
      'GET sessions': () => ({
        sessions: sessions.map((s) => {
          const hash = createHash('sha256');
          for (const f of s.frames) if (f.type === 'binary') hash.update(Buffer.from(f.base64, 'base64'));
          return { ...s, audioSha256: hash.digest('hex') };
        }),
      }),
      'POST release': (body) => {
        if (typeof body?.gate !== 'string') return { status: 400, body: { error: 'expected {gate: "name"}' } };
        const held = gate(body.gate);
        held.released = true;
        held.open();
        return { gate: body.gate, released: true };
      },
      'GET gates': () => ({
        waiting: [...gates].filter(([, g]) => g.waiting > 0).map(([name]) => name),
        released: [...gates].filter(([, g]) => g.released).map(([name]) => name),
      }),
      'POST reset': () => {
        // A conversation still held goes on rather than hang past the reset.
        for (const held of gates.values()) held.open();
        gates = new Map();
        scripts = [];
        validKeys = null;
        refuseStartMessageKeys = false;
        sessions = [];
        return { ok: true };
      },
    });
    if (!controlled) sendJson(req, res, 404, { error: 'not found' });
  });

  server.on('connection', (socket) => connectedAt.set(socket, now()));
  server.on('upgrade', (req, socket, head) => {
    const times = { connected: connectedAt.get(socket) ?? null, upgrade: now(), answered: null, start: null, firstAudio: null, lastAudio: null };
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname !== WS_PATH) {
      socket.end('HTTP/1.1 404 Not Found\r\n\r\n');
      return;
    }
    const script = scripts.length > 0 ? scripts.shift() : DEFAULT_SCRIPT;
    // The callback comes once the answer to the upgrade is written.
    const accept = () =>
      wss.handleUpgrade(req, socket, head, (ws) => {
        times.answered = now();
        converse(ws, req, script, times);
      });
    if (script.handshake === 'hang') {
      // Keep the connection open without answering: the client stays connecting.
      sessions.push({ id: sessions.length + 1, origin: req.headers.origin ?? null, start: null, frames: [], hung: true });
      return;
    }
    if (script.handshake && typeof script.handshake.delayMs === 'number') setTimeout(accept, script.handshake.delayMs);
    else accept();
  });

  const { port: bound, close } = await listenLoopback(server, port);
  return {
    url: `ws://127.0.0.1:${bound}`,
    httpUrl: `http://127.0.0.1:${bound}`,
    close: async () => {
      wss.close();
      await close();
    },
  };
}

await runIfMain(import.meta.url, startSonioxPeer);
