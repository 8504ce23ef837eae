// @vitest-environment node
// web/shell/commands.ts is what the native command table says: the build
// writes it, and a copy left behind by a change on one side shows here.
import { existsSync, readFileSync } from 'node:fs';
import { relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
// @ts-expect-error: a plain script of the build, without types
import { commandsTs } from '../../tools/gen-commands.mjs';

const repo = resolve(import.meta.dirname, '../..');
const tablePath = process.env.SORVEL_COMMAND_TABLE ?? resolve(repo, process.env.BUILD ?? 'build', 'gen/command-table.json');

describe('page-side command types', () => {
  if (!existsSync(tablePath)) {
    it.skip(`skipped: ${relative(repo, tablePath)} is missing (written by the native build; run \`make build\`)`, () => {});
    return;
  }
  it('match the native command table', () => {
    const table = JSON.parse(readFileSync(tablePath, 'utf8')) as unknown;
    expect(readFileSync(resolve(repo, 'web/shell/commands.ts'), 'utf8')).toBe((commandsTs as (t: unknown) => string)(table));
  });

  it('declare each argument with its optionality', () => {
    const text = (commandsTs as (t: unknown) => string)([
      { name: 'sample_cmd', runs: 'ui', args: [{ key: 'rate', type: 'unsigned', optional: false }, { key: 'label', type: 'text-or-null', optional: true }, { key: 'limit', type: 'unsigned', optional: true }] },
      { name: 'bare_cmd', runs: 'pool', args: [] },
    ]);
    expect(text).toContain('sample_cmd: { rate: number; label?: string | null; limit?: number | null };');
    expect(text).toContain('bare_cmd: Record<string, never>;');
  });
});
