// Our combination pressed while a long text is being typed: while Alt+D is
// held, every key goes to our own grab, and a key sent between the user's
// Alt and D is Alt+letter in the window, a shortcut, not text. Typing must
// pause while the keyboard is held and go on from the first character that
// did not arrive, so the window ends with the text exactly once. Runs in
// tests/desktop/session.sh; repeat it (and under `taskset -c 0,1`) to trust
// it, since the press lands at a different character every time.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { waitFor } from './lib/app.mjs';
import { endDictationRun, startDictationRun } from './lib/dictation.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const USER_KEY = 'sk-e2e-long-text-0042';

// A character off the layout in every word keeps the typist close behind the
// window (the spare keys change once it has read them), so it is still
// typing when the press comes. No "d": typed while the user holds D, its
// release would end the user's grab. No capitals: with the typist's Shift
// down between the user's Alt and D, the press would not be our combination.
const LONG = Array.from({ length: 700 }, (_, i) => `hello${i} ${String.fromCodePoint(0x4e00 + i)}`).join(' ');

describe('Alt+D held in the middle of a long typed text', { skip: !process.env.DISPLAY && 'needs tests/desktop/session.sh' }, () => {
  const started = {};
  let peers;
  let app;
  let receiver;

  before(async () => {
    assert.ok(LONG.length > 6000);
    await startDictationRun(started, { key: USER_KEY });
    ({ peers, app, receiver } = started);
  });

  after(async () => {
    await started.receiver?.stop();
    await endDictationRun(started);
  });

  test('the keys sent meanwhile are typed again once it is let go: the text arrives exactly once, in order', { timeout: 240_000 }, async () => {
    await receiver.clear();
    await receiver.focus();
    const typing = app.invoke('main', 'insertion_insert_at_cursor', { text: LONG }, { timeout: 180_000 });
    const shown = await waitFor(() => receiver.text(), (t) => t.length > 0, { interval: 5, what: 'the first typed characters' });
    assert.ok(shown.length < LONG.length, 'still typing when the keys go down');
    const from = app.stderrLines.length;
    // Plain XTest, as a keyboard sends them.
    const keys = execFile('/usr/bin/python3', [path.join(here, '..', '..', 'bench', 'lib', 'xtest_keys.py')]);
    const sent = new Promise((resolve) => keys.on('exit', resolve));
    keys.stdin.write('down Alt_L\ndown d\n');
    try {
      // Held until a dictation records and the typing has stopped for the
      // held keys; Escape under them cancels that dictation, so it types
      // nothing of its own.
      await app.waitForLine('[dictation] state → recording', { stderr: true, from, timeout: 15000 });
      await app.waitForLine('[insertion] typing paused: the keyboard is held', { stderr: true, from, timeout: 15000 });
      keys.stdin.write('down Escape\nup Escape\n');
      await app.waitForLine('[dictation] state → cancelled', { stderr: true, from, timeout: 10000 });
    } finally {
      keys.stdin.end('up d\nup Alt_L\nquit\n');
      await sent;
    }
    assert.equal(await typing, null, 'the insertion reports success');
    const text = await receiver.waitForText(LONG, { timeout: 60000 });
    if (text !== LONG) {
      let at = 0;
      while (at < text.length && text[at] === LONG[at]) at += 1;
      assert.fail(`the window's text differs from character ${at} on: ${JSON.stringify(text.slice(Math.max(0, at - 20), at + 40))}`);
    }
  });
});
