import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { emit, invoke, listen, setShellIpc, type ShellIpc } from './core';
import { HOST_ERROR_CODES, HostError } from './host-error';

afterEach(() => setShellIpc(null));

/** A bridge whose every call rejects with `reason`, as the real one may. */
function rejectingBridge(reason: unknown): ShellIpc {
  return {
    invoke: () => Promise.reject(reason),
    listen: () => Promise.reject(reason),
    emit: () => Promise.reject(reason),
    emitTo: () => Promise.reject(reason),
  } as unknown as ShellIpc;
}

describe('host failures', () => {
  it('reach every caller as one class with the text, the code and the data', async () => {
    const cases: [string, unknown, HostError][] = [
      ['a plain host text', 'disk full', new HostError('disk full', 'failed', null)],
      [
        'a coded failure',
        Object.freeze({ code: 'partly_typed', message: 'type text: typed 2 of 5 characters: x', data: { typed: 2, total: 5 } }),
        new HostError('type text: typed 2 of 5 characters: x', 'partly_typed', { typed: 2, total: 5 }),
      ],
      ['a code this page does not know', { code: 'newer_code', message: 'm' }, new HostError('m', 'newer_code', null)],
      ['something odd', 42, new HostError('42', 'failed', null)],
    ];
    for (const [name, reason, want] of cases) {
      setShellIpc(rejectingBridge(reason));
      for (const call of [() => invoke('launch_is_enabled'), () => listen('x:y', () => {}), () => emit('x:y', 1)]) {
        const got = await call().then(
          () => null,
          (error: unknown) => error,
        );
        expect(got, name).toBeInstanceOf(HostError);
        expect([(got as HostError).message, (got as HostError).code, (got as HostError).data], name).toEqual([want.message, want.code, want.data]);
        // Texts built from a rejection read as they did when it was the text itself.
        expect(String(got), name).toBe(want.message);
      }
    }
  });

  it('an unlisten that fails rejects with the same class', async () => {
    setShellIpc({ ...rejectingBridge('gone'), listen: () => Promise.resolve(() => Promise.reject('bus closed')) } as unknown as ShellIpc);
    const unlisten = await listen('x:y', () => {});
    await expect(unlisten()).rejects.toEqual(new HostError('bus closed'));
  });

  it('knows the same codes as the host', () => {
    const header = readFileSync(join(__dirname, '../../src/core/error_codes.h'), 'utf8');
    const native = [...header.matchAll(/inline constexpr const char\* k\w+ = "([a-z_]+)";/g)].map((m) => m[1]);
    expect([...HOST_ERROR_CODES].sort()).toEqual(native.sort());
  });
});
