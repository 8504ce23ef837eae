// Isolated-world relay: the only script that can reach the native handler.
// It forwards the page bridge's JSON text and hands the host's JSON reply back.
(() => {
  'use strict';
  // The handler is looked for a while before giving up: the page bridge holds
  // its calls until this relay says it is ready, and fails them itself after
  // a bounded wait.
  const HANDLER_WAIT_MS = 5000;
  const HANDLER_POLL_MS = 20;
  // The bridge writes the id first; reading it this way spares parsing a
  // large call twice and still answers a call whose arguments the host refuses.
  const ID = /^\{"id":(\d{1,15})[,}]/;

  const handler = () => {
    const handlers = window.webkit && window.webkit.messageHandlers;
    return (handlers && handlers.sorvel) || null;
  };
  let ready = false;

  function answer(text) {
    document.dispatchEvent(new CustomEvent('sorvel-ipc-reply', { detail: text }));
  }
  function fail(id, error) {
    answer(JSON.stringify({ id, ok: false, error }));
  }

  document.addEventListener('sorvel-ipc-call', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const match = ID.exec(detail);
    if (!match) return;
    const id = Number(match[1]);
    const host = handler();
    if (!host) return fail(id, 'the host bridge is not available');
    let sent;
    try {
      sent = host.postMessage(detail);
    } catch (error) {
      return fail(id, String((error && error.message) || error));
    }
    Promise.resolve(sent).then(
      (reply) => (typeof reply === 'string' ? answer(reply) : fail(id, 'malformed host reply')),
      (error) => fail(id, String((error && error.message) || error) || 'the host did not answer'),
    );
  });

  function announce() {
    if (ready) document.dispatchEvent(new CustomEvent('sorvel-ipc-ready'));
  }
  document.addEventListener('sorvel-ipc-hello', announce);

  const started = Date.now();
  (function waitForHandler() {
    if (handler()) {
      ready = true;
      announce();
    } else if (Date.now() - started < HANDLER_WAIT_MS) {
      setTimeout(waitForHandler, HANDLER_POLL_MS);
    }
  })();
})();
