// HTTP facility: a `fetch`-compatible function whose requests the host
// performs natively, with its own cookie store and the backend's scope. The
// page never sees the backend's cookies.
//
// One request's calls, in order:
//   http|fetch {method, url, headers: [[name, value]], body: base64 | null} → rid
//   http|fetch_send {rid} → {status, statusText, url, headers}
//   http|fetch_read_body {rid} → {data: base64, done}, until done
//   http|fetch_cancel {rid} / http|fetch_cancel_body {rid} → null: the request, or its body, let go early
import { invoke } from './core';

interface ResponseHead {
  rid: number;
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
}

interface BodyChunk {
  data: string;
  done: boolean;
}

/** Statuses whose `Response` must be built without a body. */
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

function abortError(signal: AbortSignal | null | undefined): unknown {
  return signal?.reason ?? new DOMException('The operation was aborted.', 'AbortError');
}

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    binary += String.fromCharCode(...bytes.subarray(i, i + step));
  }
  return btoa(binary);
}

export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) out[i] = binary.charCodeAt(i);
  return out;
}

function ignore(): void {}

// A response dropped unread still holds its body at the host: release it once collected.
const unread =
  typeof FinalizationRegistry === 'undefined'
    ? null
    : new FinalizationRegistry<{ rid: number; open: { value: boolean } }>((held) => {
        if (held.open.value) void invoke('http|fetch_cancel_body', { rid: held.rid }).catch(ignore);
      });

/** `fetch` through the host. Rejects with a TypeError for transport failures and an AbortError on abort. */
export async function shellFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  const request = new Request(input, init);
  const signal = init?.signal ?? request.signal;
  if (signal?.aborted) throw abortError(signal);

  const headers: [string, string][] = [];
  request.headers.forEach((value, name) => headers.push([name, value]));
  let body: string | null = null;
  if (request.method !== 'GET' && request.method !== 'HEAD') {
    const bytes = new Uint8Array(await request.arrayBuffer());
    body = bytesToBase64(bytes);
  }
  if (signal?.aborted) throw abortError(signal);

  let rid: number;
  try {
    rid = await invoke<number>('http|fetch', { method: request.method, url: request.url, headers, body });
  } catch (error) {
    throw new TypeError(String(error));
  }

  let finished = false;
  const open = { value: true };
  const onAbort = () => {
    if (!finished) void invoke('http|fetch_cancel', { rid }).catch(ignore);
  };
  signal?.addEventListener('abort', onAbort, { once: true });
  const release = () => {
    finished = true;
    open.value = false;
    signal?.removeEventListener('abort', onAbort);
  };

  let head: ResponseHead;
  try {
    head = await new Promise<ResponseHead>((resolve, reject) => {
      const aborted = () => reject(abortError(signal));
      signal?.addEventListener('abort', aborted, { once: true });
      invoke<ResponseHead>('http|fetch_send', { rid }).then(
        (value) => {
          signal?.removeEventListener('abort', aborted);
          resolve(value);
        },
        (error) => {
          signal?.removeEventListener('abort', aborted);
          reject(signal?.aborted ? abortError(signal) : new TypeError(String(error)));
        },
      );
    });
  } catch (error) {
    release();
    throw error;
  }

  const nullBody = NULL_BODY_STATUSES.has(head.status) || request.method === 'HEAD';
  let stream: ReadableStream<Uint8Array> | null = null;
  if (nullBody) {
    release();
    void invoke('http|fetch_cancel_body', { rid }).catch(ignore);
  } else {
    stream = new ReadableStream<Uint8Array>({
      async pull(controller) {
        if (signal?.aborted) {
          release();
          controller.error(abortError(signal));
          return;
        }
        try {
          const chunk = await invoke<BodyChunk>('http|fetch_read_body', { rid });
          if (chunk.data) controller.enqueue(base64ToBytes(chunk.data));
          if (chunk.done) {
            release();
            controller.close();
          }
        } catch (error) {
          release();
          controller.error(signal?.aborted ? abortError(signal) : new TypeError(String(error)));
        }
      },
      cancel() {
        release();
        void invoke('http|fetch_cancel_body', { rid }).catch(ignore);
      },
    });
  }

  const response = new Response(stream, {
    status: head.status,
    statusText: head.statusText,
    headers: head.headers,
  });
  if (stream) unread?.register(response, { rid, open });
  Object.defineProperty(response, 'url', { value: head.url });
  Object.defineProperty(response, 'redirected', { value: head.url !== request.url });
  return response;
}

/** Forgets the host's cookies for the backend: a local sign-out that needs no answer from the server. */
export function clearCookies(): Promise<void> {
  return invoke<null>('http|clear_cookies').then(() => undefined);
}
