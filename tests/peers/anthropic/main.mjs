// tests/peers/run anthropic [--port N]: a stand-in for the Messages API on
// 127.0.0.1. Its first line of output is its base address.
//
// POST /v1/messages answers with server-sent events played from a script (the
// whole message as JSON when the request did not ask for a stream);
// GET /v1/models answers the key check. Everything received is recorded.
// Control endpoints (JSON):
//   POST /__control/script  {scripts: [Script, ...]}  one script per coming
//                           message request, in order; afterwards the default
//   POST /__control/keys    {valid: ["key", ...]}     keys the models list accepts
//                           (default: every non-empty key)
//   POST /__control/models  {known: ["id", ...]}      model ids the messages endpoint takes
//                           (default: the ids the program uses); others get 404 not_found_error
//   POST /__control/models-script {scripts: [{kind: "status", status} | {kind: "reset"}, ...]}
//                           one per coming models-list request, before the key is looked at
//   GET  /__control/requests                          what was received
//   POST /__control/reset
// Script: {kind: "ok", deltas?, usage?: {input, output}, stopReason?, perSecond?}
//         (without deltas: the user's text, capitalised and ended with a full stop;
//         perSecond: the deltas are paced at that many a second, as a slow model writes;
//         {kind: "ok", count: n} makes n one-word deltas)
//         {kind: "error-after", after: k, deltas?}   error event after k deltas
//         {kind: "max_tokens", deltas?}               stop_reason "max_tokens"
//         {kind: "hang"}                              headers, then nothing
//         {kind: "stall", after: k, deltas?}          k deltas, then nothing (the connection stays open)
//         {kind: "drop", after: k, deltas?}           connection closed after k deltas
//         {kind: "status", status: 401 | 529 | ...}
// Errors come as the API sends them: {type: "error", error: {type, message}, request_id},
// with error.type by status and the same id in the request-id header.
import http from 'node:http';
import { corsHeaders, keyAccepted, listenLoopback, parseJson, readBody, runIfMain, sendJson, serveControl } from '../lib/peer.mjs';

const DEFAULT_USAGE = { input: 12, output: 7 };

export const DEFAULT_MODELS = Object.freeze(['claude-haiku-4-5', 'claude-sonnet-4-7', 'claude-opus-4-7']);

const ERROR_TYPES = new Map([
  [400, 'invalid_request_error'],
  [401, 'authentication_error'],
  [403, 'permission_error'],
  [404, 'not_found_error'],
  [413, 'request_too_large'],
  [429, 'rate_limit_error'],
  [500, 'api_error'],
  [529, 'overloaded_error'],
]);

/** The error type the API gives a status; other server failures are api_error. */
export const errorTypeFor = (status) => ERROR_TYPES.get(status) ?? (status >= 500 ? 'api_error' : 'invalid_request_error');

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
  let knownModels = [...DEFAULT_MODELS];
  let modelScripts = [];
  let requests = [];
  let served = 0;
  const requestId = () => `req_${String(++served).padStart(6, '0')}`;

  // The vendor library adds headers of its own in a browser; allow whatever is asked.
  const cors = (req) => corsHeaders(req, '*');
  const json = (res, status, body, headers) => sendJson(res.req, res, status, body, { allowHeaders: '*', headers });

  const apiError = (res, status, message) => {
    const id = requestId();
    json(res, status, { type: 'error', error: { type: errorTypeFor(status), message }, request_id: id }, { 'request-id': id });
  };

  const sse = (res, event, data) => res.write(`event: ${event}\ndata: ${JSON.stringify(data)}\n\n`);

  /** n short words, so a long answer can be asked for by its length. */
  const wordDeltas = (n) => Array.from({ length: n }, (_, i) => (i === 0 ? 'Word' : ' word') + (i + 1 === n ? '.' : ''));

  async function playMessages(req, res, body, script) {
    if (script.deltas === undefined && Number.isInteger(script.count)) script = { ...script, deltas: wordDeltas(script.count) };
    if (script.kind === 'status') {
      apiError(res, script.status, `scripted ${script.status}`);
      return;
    }
    if (body?.stream !== true && (script.kind === 'ok' || script.kind === 'max_tokens')) {
      // A request that did not ask for a stream gets the whole message at once.
      const usage = script.usage ?? DEFAULT_USAGE;
      const id = requestId();
      return json(
        res,
        200,
        {
          id: `msg_${id}`,
          type: 'message',
          role: 'assistant',
          model: body.model,
          content: [{ type: 'text', text: (script.deltas ?? politeEcho(body)).join('') }],
          stop_reason: script.kind === 'max_tokens' ? 'max_tokens' : (script.stopReason ?? 'end_turn'),
          stop_sequence: null,
          usage: { input_tokens: usage.input, output_tokens: usage.output },
        },
        { 'request-id': id },
      );
    }
    res.writeHead(200, {
      'content-type': 'text/event-stream',
      'cache-control': 'no-cache',
      'request-id': requestId(),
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
    const cut = script.kind === 'error-after' || script.kind === 'drop' || script.kind === 'stall';
    const shown = cut ? deltas.slice(0, script.after) : deltas;
    const gapMs = script.perSecond > 0 ? 1000 / script.perSecond : 0;
    const started = Date.now();
    for (const [i, text] of shown.entries()) {
      if (gapMs > 0) {
        // Paced against the start, so timer slack does not add up over a long answer.
        const due = started + i * gapMs - Date.now();
        if (due > 0) await new Promise((r) => setTimeout(r, due));
        if (res.destroyed) return;
      }
      sse(res, 'content_block_delta', { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text } });
    }
    if (script.kind === 'stall') return;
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
        'POST models': (body) => {
          knownModels = Array.isArray(body?.known) ? [...body.known] : [...DEFAULT_MODELS];
          return { known: knownModels };
        },
        'POST models-script': (body) => {
          modelScripts = Array.isArray(body?.scripts) ? [...body.scripts] : [];
          return { ok: true };
        },
        requests: () => ({ requests }),
        reset: () => {
          scripts = [];
          modelScripts = [];
          validKeys = null;
          knownModels = [...DEFAULT_MODELS];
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
      const script = modelScripts.shift();
      if (script?.kind === 'reset') return req.socket.destroy();
      if (script?.kind === 'status') return apiError(res, script.status, `scripted ${script.status}`);
      if (!keyAccepted(key, validKeys)) return apiError(res, 401, 'invalid x-api-key');
      const limit = Math.max(1, Math.min(1000, Number(url.searchParams.get('limit')) || 20));
      const data = knownModels.slice(0, limit).map((id) => ({ type: 'model', id, display_name: id, created_at: '2025-10-01T00:00:00Z' }));
      return json(res, 200, { data, has_more: knownModels.length > limit, first_id: data[0]?.id ?? null, last_id: data.at(-1)?.id ?? null });
    }
    if (url.pathname === '/v1/messages' && req.method === 'POST') {
      if (typeof key !== 'string' || key === '') return apiError(res, 401, 'x-api-key header is required');
      if (!body || typeof body !== 'object') return apiError(res, 400, 'the request body is not JSON');
      if (typeof body.model !== 'string') return apiError(res, 400, 'model: Field required');
      if (!Number.isInteger(body.max_tokens) || body.max_tokens < 1) return apiError(res, 400, 'max_tokens: Field required');
      if (!Array.isArray(body.messages) || body.messages.length === 0) return apiError(res, 400, 'messages: Field required');
      if (!knownModels.includes(body.model)) return apiError(res, 404, `model: ${body.model}`);
      const script = scripts.length > 0 ? scripts.shift() : { kind: 'ok' };
      return playMessages(req, res, body, script);
    }
    return apiError(res, 404, `no route ${req.method} ${url.pathname}`);
  });

  const { port: bound, close } = await listenLoopback(server, port);
  return { url: `http://127.0.0.1:${bound}`, close };
}

await runIfMain(import.meta.url, startAnthropicPeer);
