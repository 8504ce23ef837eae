// Page ops for the main window's History page, driven as a user would: open
// the page, refresh it, open a dictation, copy it with Ctrl+Enter, and delete
// it with Ctrl+Backspace and the confirmation.
export const HISTORY_OP = `
(() => {
  const e2e = window.__e2e;
  if (!e2e || e2e.label !== 'main') return;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (what, test, timeout = 15000) => {
    for (const end = Date.now() + timeout; Date.now() < end; await sleep(50)) {
      const value = test();
      if (value) return value;
    }
    throw new Error('timed out waiting for ' + what + ' at ' + location.href);
  };
  const rows = () => [...document.querySelectorAll('[data-slot=history-row]')];
  // The newest dictations, as the page lists them, after asking it to refetch.
  e2e.ops.historyRows = async ({ expectFirst }) => {
    await window.__SORVEL_BRIDGE__.emit('app:navigate', { route: '/history' });
    const refresh = await until('the history page', () => document.querySelector('[data-page=history] header button'));
    for (const end = Date.now() + 20000; Date.now() < end; await sleep(300)) {
      refresh.click();
      await sleep(300);
      const first = rows()[0];
      if (!expectFirst || (first && first.dataset.id === expectFirst)) break;
    }
    return rows().map((row) => ({ id: row.dataset.id, text: row.querySelector('span').textContent }));
  };
  // Ctrl+Enter in the detail dialog copies the text; the dialog then closes.
  e2e.ops.historyCopy = async ({ id }) => {
    const row = await until('row ' + id, () => rows().find((r) => r.dataset.id === id));
    row.click();
    const dialog = await until('the detail dialog', () => document.querySelector('[data-slot=history-modal]'));
    dialog.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));
    // The copy is done once the page says how it went.
    await until('the copy toast', () => [...document.querySelectorAll('[data-sonner-toast]')].find((t) => /Copied to clipboard|Could not copy/.test(t.textContent)));
    dialog.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await until('the dialog to close', () => !document.querySelector('[data-slot=history-modal]'));
    return true;
  };
  e2e.ops.historyDelete = async ({ id }) => {
    const row = await until('row ' + id, () => rows().find((r) => r.dataset.id === id));
    row.click();
    const dialog = await until('the detail dialog', () => document.querySelector('[data-slot=history-modal]'));
    dialog.dispatchEvent(new KeyboardEvent('keydown', { key: 'Backspace', ctrlKey: true, bubbles: true }));
    const confirm = await until('the confirmation', () => document.querySelector('[role=alertdialog]'));
    const buttons = confirm.querySelectorAll('button');
    buttons[buttons.length - 1].click();
    await until('the row to go', () => !rows().some((r) => r.dataset.id === id) && !document.querySelector('[data-slot=history-modal]'));
    return rows().map((r) => r.dataset.id);
  };
})();`;
