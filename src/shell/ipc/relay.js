// Isolated-world relay: the only script that can reach the native handler.
// It forwards the page bridge's JSON text and hands the host's JSON reply back.
(() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.sorvel;
  if (!handler) return;

  function answer(text) {
    document.dispatchEvent(new CustomEvent('sorvel-ipc-reply', { detail: text }));
  }

  document.addEventListener('sorvel-ipc-call', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    let id;
    try {
      id = JSON.parse(detail).id;
    } catch {
      return;
    }
    handler.postMessage(detail).then(
      (reply) => answer(typeof reply === 'string' ? reply : JSON.stringify({ id, ok: false, error: 'malformed host reply' })),
      (error) => answer(JSON.stringify({ id, ok: false, error: String((error && error.message) || error) })),
    );
  });
})();
