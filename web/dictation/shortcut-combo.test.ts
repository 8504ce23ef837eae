import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

import { isValidShortcutCombo, needsNativeListener } from './shortcut-combo';

// The same table the host's facility is tested against.
const table = JSON.parse(readFileSync(resolve(__dirname, '../../tests/shared/shortcut-combos.json'), 'utf8')) as {
  rows: { combo: string; page: boolean; native: boolean; host: boolean }[];
};

describe('the combination grammar', () => {
  it.each(table.rows)('$combo → page $page, native $native (host $host)', ({ combo, page, native, host }) => {
    expect(isValidShortcutCombo(combo)).toBe(page);
    expect(needsNativeListener(combo)).toBe(native);
    // Whatever the page sends the host's facility, the facility binds.
    if (page && !native) expect(host).toBe(true);
  });
});
