// tests/peers/run soniox-rest [--port N]: a stand-in for the speech service's
// REST endpoint that mints temporary keys, on 127.0.0.1. Its first line of
// output is its base address.
//
// POST /v1/auth/temporary-api-key  {usage_type, expires_in_seconds, client_reference_id}
//   with "Authorization: Bearer <key>" → 200 {api_key, expires_at}
// Every request is recorded (preflights included). Control endpoints (JSON):
//   POST /__control/script  {scripts: [Script, ...]}  one per coming mint request, in order;
//                                                      afterwards the default (mint)
//   POST /__control/keys    {valid: ["key", ...]}     user keys accepted (default: any non-empty)
//   GET  /__control/requests                          what was received
//   GET  /__control/minted                            the temporary keys handed out
//   POST /__control/reset
// Script: {kind: "ok", expiresInSeconds?, expiresAt?}   a key (lifetime as asked unless overridden)
//         {kind: "status", status, body?}              that status with that text
//         {kind: "cut", status?}                       headers and half a body, then the connection drops
//         {kind: "reset"}                              the connection drops before any answer
//         {kind: "hang"}                               no answer at all
import http from 'node:http';
import { randomBytes } from 'node:crypto';
import { corsHeaders, keyAccepted, listenLoopback, parseJson, readBody, runIfMain, sendJson, serveControl } from '../lib/peer.mjs';

export const TEMP_KEY_PATH = '/v1/auth/temporary-api-key';

export async function startSonioxRestPeer({ port = 0 } = {}) {
  let scripts = [];
  let validKeys = null;
  let requests = [];
  let minted = [];

  const ALLOW_HEADERS = 'authorization, content-type';
  const cors = (req) => corsHeaders(req, ALLOW_HEADERS);
  const send = (req, res, status, body) => sendJson(req, res, status, body, { allowHeaders: ALLOW_HEADERS });

  const apiError = (req, res, status, message) =>
    send(req, res, status, { status_code: status, error_type: status === 401 ? 'unauthenticated' : 'invalid_request', message });

  function mint(req, res, body, script) {
    const asked = Number(body.expires_in_seconds);
    const lifetime = script.expiresInSeconds ?? asked;
    // Only characters a WebSocket protocol name may hold: the web view sends it in the protocols list.
    const apiKey = `temp-${randomBytes(12).toString('hex')}`;
    const expiresAt = script.expiresAt ?? new Date(Date.now() + lifetime * 1000).toISOString();
    minted.push({ apiKey, expiresAt, clientReferenceId: body.client_reference_id ?? null });
    send(req, res, 200, { api_key: apiKey, expires_at: expiresAt });
  }

  async function handleMint(req, res) {
    const raw = await readBody(req);
    const body = parseJson(raw);
    requests.push({ method: req.method, path: req.url, origin: req.headers.origin ?? null, headers: { ...req.headers }, body, raw });
    const script = scripts.length > 0 ? scripts.shift() : { kind: 'ok' };
    switch (script.kind) {
      case 'status': {
        res.writeHead(script.status, { 'content-type': 'text/plain; charset=utf-8', ...cors(req) });
        const text = script.body ?? '';
        return res.end(typeof text === 'string' ? text : JSON.stringify(text));
      }
      case 'cut': {
        res.writeHead(script.status ?? 500, { 'content-type': 'application/json', 'content-length': '400', ...cors(req) });
        res.write('{"message": "the answer stops he');
        setTimeout(() => res.socket?.destroy(), 20);
        return;
      }
      case 'reset':
        return req.socket.destroy();
      case 'hang':
        return;
      default:
        break;
    }
    const auth = req.headers.authorization ?? '';
    const userKey = auth.startsWith('Bearer ') ? auth.slice(7) : '';
    if (!keyAccepted(userKey, validKeys)) return apiError(req, res, 401, 'Invalid API key.');
    if (!body || body.usage_type !== 'transcribe_websocket') return apiError(req, res, 400, 'usage_type must be transcribe_websocket');
    const lifetime = Number(body.expires_in_seconds);
    if (!Number.isInteger(lifetime) || lifetime < 1 || lifetime > 3600) return apiError(req, res, 400, 'expires_in_seconds must be 1..3600');
    mint(req, res, body, script);
  }

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (req.method === 'OPTIONS') {
      requests.push({ method: 'OPTIONS', path: req.url, origin: req.headers.origin ?? null, headers: { ...req.headers } });
      res.writeHead(204, cors(req));
      res.end();
      return;
    }
    if (url.pathname === TEMP_KEY_PATH && req.method === 'POST') return handleMint(req, res);
    const controlled = await serveControl(
      req,
      res,
      url,
      {
        'POST script': (body) => {
          if (!body || !Array.isArray(body.scripts)) return { status: 400, body: { error: 'expected {scripts: [...]}' } };
          scripts.push(...body.scripts);
          return { queued: scripts.length };
        },
        'POST keys': (body) => {
          validKeys = body && Array.isArray(body.valid) ? body.valid : null;
          return { valid: validKeys };
        },
        'GET requests': () => ({ requests }),
        'GET minted': () => ({ minted }),
        'POST reset': () => {
          scripts = [];
          validKeys = null;
          requests = [];
          minted = [];
          return { ok: true };
        },
      },
      { allowHeaders: ALLOW_HEADERS },
    );
    if (!controlled) send(req, res, 404, { error: 'not found' });
  });

  const { port: bound, close } = await listenLoopback(server, port);
  return { url: `http://127.0.0.1:${bound}`, close };
}

await runIfMain(import.meta.url, startSonioxRestPeer);
