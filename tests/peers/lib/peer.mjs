// What every stand-in shares: loopback listening, CORS answers for the web
// view, JSON in and out, the /__control/ table and the command-line start.
import { pathToFileURL } from 'node:url';

export const CONTROL_PREFIX = '/__control/';

/**
 * CORS headers that let any page call the stand-in. `allowHeaders` is what a
 * preflight that names none gets.
 */
export const corsHeaders = (req, allowHeaders = 'content-type') => ({
  'access-control-allow-origin': req.headers.origin ?? '*',
  'access-control-allow-methods': 'GET, POST, OPTIONS',
  'access-control-allow-headers': req.headers['access-control-request-headers'] ?? allowHeaders,
  'access-control-max-age': '600',
  vary: 'origin',
});

export const readBody = (req) =>
  new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', () => resolve(''));
  });

/** The parsed text, or null where it is not JSON. */
export function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

export function sendJson(req, res, status, body, { allowHeaders, headers } = {}) {
  res.writeHead(status, { 'content-type': 'application/json', ...corsHeaders(req, allowHeaders), ...headers });
  res.end(JSON.stringify(body));
}

/** Whether a key passes: any non-empty one, or one of `valid` once set. */
export const keyAccepted = (key, valid) => typeof key === 'string' && key !== '' && (valid === null || valid.includes(key));

/**
 * Answers `/__control/<name>` from `routes`, keyed "METHOD name" or just
 * "name" for any method. A handler gets the request's JSON (null when absent
 * or unparsable) and returns the reply body, or `{status, body}` for another
 * status. Resolves false for any other path, so the caller serves it.
 */
export async function serveControl(req, res, url, routes, options) {
  if (!url.pathname.startsWith(CONTROL_PREFIX)) return false;
  const name = url.pathname.slice(CONTROL_PREFIX.length);
  const handler = routes[`${req.method} ${name}`] ?? routes[name];
  if (!handler) {
    sendJson(req, res, 404, { error: 'unknown control' }, options);
    return true;
  }
  const text = await readBody(req);
  const reply = await handler(text ? parseJson(text) : null);
  if (reply && typeof reply.status === 'number' && 'body' in reply) sendJson(req, res, reply.status, reply.body, options);
  else sendJson(req, res, 200, reply, options);
  return true;
}

/**
 * Listens on 127.0.0.1. `close` drops every open connection first, so a
 * hanging answer or a held socket never keeps the stand-in from stopping.
 */
export function listenLoopback(server, port = 0) {
  const sockets = new Set();
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      server.off('error', reject);
      resolve({
        port: server.address().port,
        close: () =>
          new Promise((done) => {
            for (const socket of sockets) socket.destroy();
            server.close(() => done());
          }),
      });
    });
  });
}

/**
 * When `moduleUrl` is the script node was started with: starts the stand-in
 * (`--port N` picks the port), prints its address as the first line and
 * stops on SIGTERM or SIGINT.
 */
export async function runIfMain(moduleUrl, start) {
  if (process.argv[1] === undefined || moduleUrl !== pathToFileURL(process.argv[1]).href) return;
  const args = process.argv.slice(2);
  const portIndex = args.indexOf('--port');
  const peer = await start({ port: portIndex >= 0 ? Number(args[portIndex + 1]) : 0 });
  process.stdout.write(`${peer.url}\n`);
  const stop = async () => {
    await peer.close();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
