// External links open in the system's handler instead of the web view: a plain
// left click on a target="_blank" link, or any link clicked with Ctrl or Shift.
(() => {
  'use strict';
  const ipc = window.__SORVEL_IPC__;
  if (!ipc) return;
  const EXTERNAL = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  window.addEventListener(
    'click',
    (event) => {
      if (event.defaultPrevented || event.button !== 0) return;
      const path = typeof event.composedPath === 'function' ? event.composedPath() : [event.target];
      const link = path.find((node) => node instanceof Element && node.closest && node.closest('a[href]'));
      const anchor = link && link.closest('a[href]');
      if (!anchor) return;
      const blank = (anchor.getAttribute('target') || '').toLowerCase() === '_blank';
      if (!blank && !event.ctrlKey && !event.shiftKey) return;
      let url;
      try {
        url = new URL(anchor.href, document.baseURI);
      } catch {
        return;
      }
      if (!EXTERNAL.has(url.protocol)) return;
      event.preventDefault();
      ipc.invoke('opener|open_url', { url: url.href }).catch((error) => console.error(error));
    },
    true,
  );
})();
