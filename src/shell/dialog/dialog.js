// Native message boxes for the page: alert shows one and returns at once;
// confirm answers asynchronously with a Promise<boolean>.
(() => {
  'use strict';
  const ipc = window.__SORVEL_IPC__;
  if (!ipc) return;
  const text = (value) => (value === undefined ? '' : String(value));
  window.alert = function alert(message) {
    ipc.invoke('dialog|message', { message: text(message), kind: 'info' }).catch((error) => console.error(error));
  };
  window.confirm = function confirm(message) {
    return ipc.invoke('dialog|confirm', { message: text(message) }).then((answer) => answer === true);
  };
})();
