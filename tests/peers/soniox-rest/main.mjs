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
import { pathToFileURL } from 'node:url';

export const TEMP_KEY_PATH = '/v1/auth/temporary-api-key';

export function startSonioxRestPeer({ port = 0 } = {}) {
  let scripts = [];
  let validKeys = null;
  let requests = [];
  let minted = [];
  const sockets = new Set();

  const cors = (req) => ({
    'access-control-allow-origin': req.headers.origin ?? '*',
    'access-control-allow-methods': 'GET, POST, OPTIONS',
    'access-control-allow-headers': req.headers['access-control-request-headers'] ?? 'authorization, content-type',
    'access-control-max-age': '600',
    vary: 'origin',
  });

  const send = (req, res, status, body, type = 'application/json') => {
    res.writeHead(status, { 'content-type': type, ...cors(req) });
    res.end(typeof body === 'string' ? body : JSON.stringify(body));
  };

  const readBody = (req) =>
    new Promise((resolve) => {
      const chunks = [];
      req.on('data', (c) => chunks.push(c));
      req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
      req.on('error', () => resolve(''));
    });

  const apiError = (req, res, status, message) =>
    send(req, res, status, { status_code: status, error_type: status === 401 ? 'unauthenticated' : 'invalid_request', message });

  function mint(req, res, body, script) {
    const asked = Number(body.expires_in_seconds);
    const lifetime = script.expiresInSeconds ?? asked;
    const apiKey = `temp:${randomBytes(12).toString('hex')}`;
    const expiresAt = script.expiresAt ?? new Date(Date.now() + lifetime * 1000).toISOString();
    minted.push({ apiKey, expiresAt, clientReferenceId: body.client_reference_id ?? null });
    send(req, res, 200, { api_key: apiKey, expires_at: expiresAt });
  }

  async function handleMint(req, res) {
    const raw = await readBody(req);
    let body = null;
    try {
      body = JSON.parse(raw);
    } catch {
      body = null;
    }
    requests.push({ method: req.method, path: req.url, origin: req.headers.origin ?? null, headers: { ...req.headers }, body, raw });
    const script = scripts.length > 0 ? scripts.shift() : { kind: 'ok' };
    switch (script.kind) {
      case 'status':
        return send(req, res, script.status, script.body ?? '', 'text/plain; charset=utf-8');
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
    if (!userKey || (validKeys !== null && !validKeys.includes(userKey))) return apiError(req, res, 401, 'Invalid API key.');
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
    if (url.pathname === '/__control/script' && req.method === 'POST') {
      let body = null;
      try {
        body = JSON.parse(await readBody(req));
      } catch {
        body = null;
      }
      if (!body || !Array.isArray(body.scripts)) return send(req, res, 400, { error: 'expected {scripts: [...]}' });
      scripts.push(...body.scripts);
      return send(req, res, 200, { queued: scripts.length });
    }
    if (url.pathname === '/__control/keys' && req.method === 'POST') {
      let body = null;
      try {
        body = JSON.parse(await readBody(req));
      } catch {
        body = null;
      }
      validKeys = body && Array.isArray(body.valid) ? body.valid : null;
      return send(req, res, 200, { valid: validKeys });
    }
    if (url.pathname === '/__control/requests' && req.method === 'GET') return send(req, res, 200, { requests });
    if (url.pathname === '/__control/minted' && req.method === 'GET') return send(req, res, 200, { minted });
    if (url.pathname === '/__control/reset' && req.method === 'POST') {
      scripts = [];
      validKeys = null;
      requests = [];
      minted = [];
      return send(req, res, 200, { ok: true });
    }
    send(req, res, 404, { error: 'not found' });
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });

  return new Promise((resolve) => {
    server.listen(port, '127.0.0.1', () => {
      const { port: bound } = server.address();
      resolve({
        url: `http://127.0.0.1:${bound}`,
        close: () =>
          new Promise((done) => {
            for (const socket of sockets) socket.destroy();
            server.close(() => done());
          }),
      });
    });
  });
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const args = process.argv.slice(2);
  const portIndex = args.indexOf('--port');
  const peer = await startSonioxRestPeer({ port: portIndex >= 0 ? Number(args[portIndex + 1]) : 0 });
  process.stdout.write(`${peer.url}\n`);
  const stop = async () => {
    await peer.close();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
