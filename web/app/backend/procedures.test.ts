// @vitest-environment node
// The procedure list against the stand-in's router at run time; wrong names
// and inputs must not typecheck.
import { describe, expect, it } from 'vitest';

import { appRouter } from '../../../tests/peers/backend/router';
import { PROCEDURE_KINDS } from './procedures';
import { createRpcClient } from './rpc-client';

describe('backend procedures', () => {
  it('are exactly the 24 the router serves, each of its kind', () => {
    const served = Object.fromEntries(
      Object.entries(appRouter._def.procedures as unknown as Record<string, { _def: { type: string } }>).map(([path, p]) => [path, p._def.type]),
    );
    expect(Object.keys(PROCEDURE_KINDS)).toHaveLength(24);
    expect(served).toEqual(PROCEDURE_KINDS);
  });

  it('refuses wrong names and inputs at compile time', () => {
    const rpc = createRpcClient({ url: 'http://127.0.0.1:9/trpc', fetch: () => Promise.reject(new Error('offline')) });
    const calls = [
      // @ts-expect-error a procedure the backend does not have
      () => rpc.dictionary.lst.query(),
      // @ts-expect-error listSessions takes a limit
      () => rpc.dictation.listSessions.query({ max: 2 }),
      // @ts-expect-error a query is not a mutation
      () => rpc.snippets.findByTrigger.mutate({ triggerPhrase: 'x' }),
      // @ts-expect-error shortcuts.reset is not called by this build
      () => rpc.shortcuts.reset.mutate({ action: 'dictation' }),
    ];
    expect(calls).toHaveLength(4);
  });
});
