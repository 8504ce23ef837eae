// Page ops for the main window's History page, driven as a user would: open
// the page, refresh it, open a dictation, copy it with Ctrl+Enter, and delete
// it with Ctrl+Backspace and the confirmation.
export const HISTORY_OP = `
(() => {
  const e2e = window.__e2e;
  if (!e2e || e2e.label !== 'main') return;
  // The prelude's wait: its limit is stretched on a busy machine.
  const until = (what, test) => e2e.until(test, what);
  const rows = () => [...document.querySelectorAll('[data-slot=history-row]')];
  const refresh = () => document.querySelector('[data-page=history] header button');
  // The newest dictations, as the page lists them, after asking it to refetch
  // (again every moment until expectFirst heads the list, when given).
  e2e.ops.historyRows = async ({ expectFirst }) => {
    await window.__SORVEL_BRIDGE__.emit('app:navigate', { route: '/history' });
    (await until('the history page', refresh)).click();
    let clickedAt = Date.now();
    await until(expectFirst ? 'row ' + expectFirst + ' at the top of History' : 'the refetch', () => {
      const first = rows()[0];
      if (expectFirst ? first && first.dataset.id === expectFirst : Date.now() - clickedAt >= 300) return true;
      if (Date.now() - clickedAt >= 600 && refresh()) {
        refresh().click();
        clickedAt = Date.now();
      }
      return false;
    });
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
