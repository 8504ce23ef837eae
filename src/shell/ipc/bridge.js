// Page-world bridge, injected by the host into the top frame of our own pages
// at document start. It is called with the page's facts (`meta`) as data. The
// native handler is not reachable from here: calls travel as DOM events to the
// isolated-world relay, which alone can post to the host.
(function installBridge(meta) {
  'use strict';
  if (window.__SORVEL_IPC__) return;

  const doc = document;
  const CustomEventCtor = window.CustomEvent;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const jsonParse = JSON.parse;
  const jsonStringify = JSON.stringify;
  const setTimer = window.setTimeout.bind(window);
  const clearTimer = window.clearTimeout.bind(window);
  const CHANNEL_PREFIX = '__sorvel_channel__:';

  // How long calls wait for the relay before they fail. Both scripts run at
  // document start, but in no fixed order: a call made before the relay
  // listens would otherwise be dispatched to nobody and never settle.
  const READY_TIMEOUT_MS = 10000;
  const NOT_READY = 'the host bridge did not become ready';

  const pending = new Map();
  let nextCallId = 1;
  let relayReady = false;
  let held = []; // [id, json] sent once the relay is ready
  let heldTimer = null;
  // Callback ids start at a random point so that a late delivery meant for a
  // previous document of this view cannot land on one of ours.
  let nextCallback = 1 + Math.floor(Math.random() * 0x3fffffff) * 256;
  const callbacks = new Map();

  doc.addEventListener('sorvel-ipc-reply', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    let msg;
    try {
      msg = jsonParse(detail);
    } catch {
      return;
    }
    if (!msg) return;
    settle(msg.id, msg.ok === true, msg.ok === true ? msg.value : failure(msg));
  });

  // A failure the host gave a code travels as {code, message, data}; any
  // other stays its text.
  function failure(msg) {
    const text = typeof msg.error === 'string' ? msg.error : String(msg.error);
    if (typeof msg.code !== 'string') return text;
    const data = msg.data === undefined ? null : msg.data;
    return Object.freeze({ code: msg.code, message: text, data, toString: () => text });
  }

  function send(json) {
    dispatch.call(doc, new CustomEventCtor('sorvel-ipc-call', { detail: json }));
  }

  function failHeld() {
    heldTimer = null;
    const calls = held;
    held = [];
    for (const [id] of calls) settle(id, false, NOT_READY);
  }

  function onReady() {
    if (relayReady) return;
    relayReady = true;
    if (heldTimer !== null) clearTimer(heldTimer);
    heldTimer = null;
    const calls = held;
    held = [];
    for (const [, json] of calls) send(json);
  }

  function settle(id, ok, value) {
    const waiter = pending.get(id);
    if (!waiter) return;
    pending.delete(id);
    if (ok) waiter.resolve(value === undefined ? null : value);
    else waiter.reject(typeof value === 'string' || (value && typeof value.code === 'string') ? value : String(value));
  }

  // Whichever of the two scripts runs second completes the handshake: the
  // relay announces itself when it starts and answers every hello.
  doc.addEventListener('sorvel-ipc-ready', onReady);
  dispatch.call(doc, new CustomEventCtor('sorvel-ipc-hello'));

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextCallId++;
      let json;
      try {
        json = jsonStringify({ id, cmd: String(cmd), args: args === undefined || args === null ? {} : args });
      } catch (error) {
        reject(`invalid arguments for ${cmd}: ${error && error.message ? error.message : error}`);
        return;
      }
      pending.set(id, { resolve, reject });
      if (relayReady) {
        send(json);
        return;
      }
      held.push([id, json]);
      if (heldTimer === null) heldTimer = setTimer(failHeld, READY_TIMEOUT_MS);
    });
  }

  function registerCallback(fn) {
    const id = nextCallback++;
    callbacks.set(id, fn);
    return id;
  }

  // Called by the host with a callback id and a JSON text.
  function deliver(callbackId, message) {
    const fn = callbacks.get(callbackId);
    if (!fn) return false;
    let value;
    try {
      value = jsonParse(message);
    } catch {
      return false;
    }
    try {
      fn(value);
    } catch (error) {
      console.error(error);
    }
    return true;
  }

  async function listen(event, handler) {
    const callbackId = registerCallback((message) => handler(message));
    let eventId;
    try {
      eventId = await invoke('event|listen', { event, handler: callbackId });
    } catch (error) {
      callbacks.delete(callbackId);
      throw error;
    }
    let done = false;
    return async () => {
      if (done) return;
      done = true;
      callbacks.delete(callbackId);
      await invoke('event|unlisten', { event, eventId });
    };
  }

  function emit(event, payload) {
    return invoke('event|emit', { event, payload: payload === undefined ? null : payload }).then(() => undefined);
  }

  function emitTo(target, event, payload) {
    return invoke('event|emit_to', { target, event, payload: payload === undefined ? null : payload }).then(
      () => undefined,
    );
  }

  class Channel {
    constructor(onmessage) {
      this.onmessage = typeof onmessage === 'function' ? onmessage : () => {};
      const id = registerCallback((message) => this.onmessage(message));
      Object.defineProperty(this, 'id', { value: id, enumerable: true });
    }
    // The page is done with it: later messages are dropped, and the handler
    // (with all it holds) is no longer kept for the life of the document.
    close() {
      callbacks.delete(this.id);
      this.onmessage = () => {};
    }
    toJSON() {
      return CHANNEL_PREFIX + this.id;
    }
  }

  const ipc = Object.freeze({
    invoke,
    listen,
    emit,
    emitTo,
    Channel,
    deliver,
    meta: Object.freeze(meta),
  });
  Object.defineProperty(window, '__SORVEL_IPC__', { value: ipc, enumerable: false, writable: false, configurable: false });
  if (meta.devBuild) {
    Object.defineProperty(window, '__SORVEL_BRIDGE__', { value: ipc, enumerable: false, writable: false, configurable: false });
  }
})
