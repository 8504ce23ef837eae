// @vitest-environment node
// Every command the front end invokes by a literal name must exist on the
// host with the argument keys it sends: program commands against the table
// the native build writes, facility commands against the capability.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const repo = resolve(import.meta.dirname, '../..');
const tablePath = process.env.SORVEL_COMMAND_TABLE ?? resolve(repo, process.env.BUILD ?? 'build', 'gen/command-table.json');

interface TableArg {
  key: string;
  type: string;
  optional: boolean;
}
interface TableCommand {
  name: string;
  runs: 'ui' | 'pool';
  args: TableArg[];
}

interface InvokeSite {
  file: string;
  line: number;
  name: string;
  /** Literal keys of the argument object; null when the arguments are not an object literal. */
  keys: string[] | null;
  /** The object spreads another value, so more keys may be present. */
  open: boolean;
}

function sourceFiles(dir: string): string[] {
  const out: string[] = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...sourceFiles(path));
    else if (/\.(ts|tsx)$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) && !/\.d\.ts$/.test(entry.name)) out.push(path);
  }
  return out;
}

function invokeSites(file: string): InvokeSite[] {
  const text = readFileSync(file, 'utf8');
  const source = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true, file.endsWith('x') ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
  const sites: InvokeSite[] = [];
  const visit = (node: ts.Node) => {
    if (ts.isCallExpression(node)) {
      const callee = node.expression;
      const isInvoke = (ts.isIdentifier(callee) && callee.text === 'invoke') || (ts.isPropertyAccessExpression(callee) && callee.name.text === 'invoke');
      const [first, second] = node.arguments;
      if (isInvoke && first && ts.isStringLiteralLike(first)) {
        let keys: string[] | null = null;
        let open = false;
        if (!second) keys = [];
        else if (ts.isObjectLiteralExpression(second)) {
          keys = [];
          for (const prop of second.properties) {
            if (ts.isSpreadAssignment(prop)) open = true;
            else if (prop.name && (ts.isIdentifier(prop.name) || ts.isStringLiteral(prop.name))) keys.push(prop.name.text);
            else open = true;
          }
        }
        const { line } = source.getLineAndCharacterOfPosition(node.getStart());
        sites.push({ file: relative(repo, file), line: line + 1, name: first.text, keys, open });
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return sites;
}

// The fake answers for any name; it is not a caller.
const sites = sourceFiles(join(repo, 'web'))
  .filter((f) => !f.endsWith(join('shell', 'fake.ts')))
  .flatMap(invokeSites);

const where = (s: InvokeSite) => `${s.file}:${s.line} ${s.name}`;

describe('program commands against the native command table', () => {
  const table: TableCommand[] | null = existsSync(tablePath) ? (JSON.parse(readFileSync(tablePath, 'utf8')) as TableCommand[]) : null;
  if (!table) {
    it.skip(`skipped: ${relative(repo, tablePath)} is missing (written by the native build; run \`make build\`)`, () => {});
    return;
  }
  const byName = new Map(table.map((c) => [c.name, c]));
  const programSites = sites.filter((s) => !s.name.includes('|'));

  it('the table names each command once', () => {
    expect(table.length).toBeGreaterThan(0);
    expect(byName.size).toBe(table.length);
  });

  it('finds the wrappers it checks', () => {
    expect(programSites.map((s) => s.name)).toContain('window_set_dock_icon_visible');
  });

  it('every invoked name exists, with only declared keys and every required key', () => {
    const problems: string[] = [];
    for (const site of programSites) {
      const command = byName.get(site.name);
      if (!command) {
        problems.push(`${where(site)}: no such command`);
        continue;
      }
      if (site.keys === null) continue; // arguments built elsewhere
      const declared = new Set(command.args.map((a) => a.key));
      for (const key of site.keys) if (!declared.has(key)) problems.push(`${where(site)}: undeclared key ${key}`);
      if (!site.open) {
        for (const arg of command.args) {
          if (!arg.optional && !site.keys.includes(arg.key)) problems.push(`${where(site)}: missing required key ${arg.key}`);
        }
      }
    }
    expect(problems).toEqual([]);
  });
});

describe('facility commands against the capability', () => {
  const catalogue = JSON.parse(readFileSync(join(repo, 'config/permissions.json'), 'utf8')) as {
    facilities: Record<string, { commands: string[]; default: string[] }>;
  };
  const capability = JSON.parse(readFileSync(join(repo, 'config/capabilities/default.json'), 'utf8')) as {
    permissions: Array<string | { identifier: string }>;
  };
  const granted = new Set<string>();
  for (const entry of capability.permissions) {
    const id = typeof entry === 'string' ? entry : entry.identifier;
    const [facility, permission] = id.split(':');
    if (permission === 'default') for (const c of catalogue.facilities[facility]?.default ?? []) granted.add(`${facility}|${c}`);
    else if (permission.startsWith('allow-')) granted.add(`${facility}|${permission.slice(6).replace(/-/g, '_')}`);
  }

  it('every facility command our pages call is granted to them', () => {
    const facilitySites = sites.filter((s) => s.name.includes('|'));
    expect(facilitySites.length).toBeGreaterThan(10);
    const refused = facilitySites.filter((s) => !granted.has(s.name)).map(where);
    expect(refused).toEqual([]);
  });
});
