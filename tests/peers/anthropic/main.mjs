// tests/peers/run anthropic [--port N]: a stand-in for the Messages API on
// 127.0.0.1. Its first line of output is its base address.
//
// POST /v1/messages answers with server-sent events played from a script;
// GET /v1/models answers the key check. Everything received is recorded.
// Control endpoints (JSON):
//   POST /__control/script  {scripts: [Script, ...]}  one script per coming
//                           message request, in order; afterwards the default
//   POST /__control/keys    {valid: ["key", ...]}     keys the models list accepts
//                           (default: every non-empty key)
//   GET  /__control/requests                          what was received
//   POST /__control/reset
// Script: {kind: "ok", deltas?, usage?: {input, output}, stopReason?}
//         (without deltas: the user's text, capitalised and ended with a full stop)
//         {kind: "error-after", after: k, deltas?}   error event after k deltas
//         {kind: "max_tokens", deltas?}               stop_reason "max_tokens"
//         {kind: "hang"}                              headers, then nothing
//         {kind: "drop", after: k, deltas?}           connection closed after k deltas
//         {kind: "status", status: 401 | 529 | ...}
import http from 'node:http';
import { corsHeaders, keyAccepted, listenLoopback, parseJson, readBody, runIfMain, sendJson, serveControl } from '../lib/peer.mjs';

const DEFAULT_USAGE = { input: 12, output: 7 };

/**
 * Without a script the answer is a light polish of the user's text (capital
 * first letter, final full stop), streamed word by word, so the running app
 * shows something sensible.
 */
function politeEcho(body) {
  const content = body?.messages?.[0]?.content;
  const text = typeof content === 'string' ? content.trim() : '';
  if (text === '') return [];
  let polished = text[0].toUpperCase() + text.slice(1);
  if (!/[.!?…]$/.test(polished)) polished += '.';
  return polished.match(/\s*\S+/g) ?? [polished];
}

export async function startAnthropicPeer({ port = 0 } = {}) {
  let scripts = [];
  let validKeys = null;
  let requests = [];

  // The vendor library adds headers of its own in a browser; allow whatever is asked.
  const cors = (req) => corsHeaders(req, '*');
  const json = (res, status, body, headers) => sendJson(res.req, res, status, body, { allowHeaders: '*', headers });

  const apiError = (res, status, type, message) =>
    json(res, status, { type: 'error', error: { type, message } }, { 'request-id': `req_${requests.length}` });

  const sse = (res, event, data) => res.write(`event: ${event}\ndata: ${JSON.stringify(data)}\n\n`);

  function playMessages(req, res, body, script) {
    if (script.kind === 'status') {
      const type = script.status === 401 ? 'authentication_error' : script.status === 529 ? 'overloaded_error' : 'api_error';
      apiError(res, script.status, type, `scripted ${script.status}`);
      return;
    }
    res.writeHead(200, {
      'content-type': 'text/event-stream',
      'cache-control': 'no-cache',
      'request-id': `req_${requests.length}`,
      ...cors(req),
    });
    if (script.kind === 'hang') {
      res.flushHeaders();
      return;
    }
    const deltas = script.deltas ?? politeEcho(body);
    const usage = script.usage ?? DEFAULT_USAGE;
    sse(res, 'message_start', {
      type: 'message_start',
      message: {
        id: `msg_${requests.length}`,
        type: 'message',
        role: 'assistant',
        model: body?.model ?? 'unknown',
        content: [],
        stop_reason: null,
        stop_sequence: null,
        usage: { input_tokens: usage.input, output_tokens: 1 },
      },
    });
    sse(res, 'content_block_start', { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } });
    const cut = script.kind === 'error-after' || script.kind === 'drop';
    const shown = cut ? deltas.slice(0, script.after) : deltas;
    for (const text of shown) {
      sse(res, 'content_block_delta', { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text } });
    }
    if (script.kind === 'drop') {
      res.end();
      return;
    }
    if (script.kind === 'error-after') {
      sse(res, 'error', { type: 'error', error: { type: 'overloaded_error', message: 'Overloaded' } });
      res.end();
      return;
    }
    sse(res, 'content_block_stop', { type: 'content_block_stop', index: 0 });
    const stopReason = script.kind === 'max_tokens' ? 'max_tokens' : (script.stopReason ?? 'end_turn');
    sse(res, 'message_delta', {
      type: 'message_delta',
      delta: { stop_reason: stopReason, stop_sequence: null },
      usage: { output_tokens: usage.output },
    });
    sse(res, 'message_stop', { type: 'message_stop' });
    res.end();
  }

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    if (req.method === 'OPTIONS') {
      res.writeHead(204, cors(req));
      res.end();
      return;
    }
    const controlled = await serveControl(
      req,
      res,
      url,
      {
        'POST script': (body) => {
          scripts = Array.isArray(body?.scripts) ? [...body.scripts] : [];
          return { ok: true };
        },
        'POST keys': (body) => {
          validKeys = Array.isArray(body?.valid) ? body.valid : null;
          return { ok: true };
        },
        requests: () => ({ requests }),
        reset: () => {
          scripts = [];
          validKeys = null;
          requests = [];
          return { ok: true };
        },
      },
      { allowHeaders: '*' },
    );
    if (controlled) return;

    const text = await readBody(req);
    const body = text ? parseJson(text) : null;
    requests.push({ method: req.method, path: url.pathname, query: url.search, headers: req.headers, body });

    const key = req.headers['x-api-key'];
    if (url.pathname === '/v1/models' && req.method === 'GET') {
      if (!keyAccepted(key, validKeys)) return apiError(res, 401, 'authentication_error', 'invalid x-api-key');
      return json(res, 200, {
        data: [{ type: 'model', id: 'claude-haiku-4-5', display_name: 'Claude Haiku 4.5', created_at: '2025-10-01T00:00:00Z' }],
        has_more: true,
        first_id: 'claude-haiku-4-5',
        last_id: 'claude-haiku-4-5',
      });
    }
    if (url.pathname === '/v1/messages' && req.method === 'POST') {
      if (typeof key !== 'string' || key === '') return apiError(res, 401, 'authentication_error', 'x-api-key header is required');
      const script = scripts.length > 0 ? scripts.shift() : { kind: 'ok' };
      return playMessages(req, res, body, script);
    }
    return apiError(res, 404, 'not_found_error', `no route ${req.method} ${url.pathname}`);
  });

  const { port: bound, close } = await listenLoopback(server, port);
  return { url: `http://127.0.0.1:${bound}`, close };
}

await runIfMain(import.meta.url, startAnthropicPeer);
