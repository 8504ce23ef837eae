import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { InfraError } from '@/app/errors';
import { installFakeShell, uninstallFakeShell, type FakeShell } from '@/shell/fake';
import { HostError, hostFailure } from '@/shell/host-error';
import {
  ClipboardError,
  DEFAULT_TIMEOUT_MS,
  FallbackTextInsertionAdapter,
  InsertionFailedError,
  InsertionTimeoutError,
  insertAtCursor,
  isSecureField,
  mapError,
  PASTE_READ_LIMIT_MS,
  sanitizeInsertionText,
  typedBeforeFailure,
} from './text-insertion';

// The focused application's text field, as the fake host's keystrokes reach it.
let shell: FakeShell;
let field: string;
let typing: (text: string) => void;

beforeEach(() => {
  shell = installFakeShell();
  field = '';
  typing = (text) => void (field += text);
  shell.handle('insertion_insert_at_cursor', (a) => typing(String(a.text)));
  // The target reads the clipboard at once, as most applications do.
  shell.handle('insertion_simulate_paste', () => void (field += shell.clipboardReadByTarget()));
  shell.handle('platform_is_secure_field', () => false);
  shell.handle('insertion_prepare', () => null);
});
afterEach(() => {
  vi.useRealTimers();
  uninstallFakeShell();
});

const cmds = () => shell.calls.map((c) => c.cmd).filter((c) => !c.startsWith('clipboard|read'));

/** Types the first `n` code points, then fails the way the host reports it. */
const failAfter = (n: number, total?: number) => (text: string) => {
  const chars = Array.from(text);
  field += chars.slice(0, n).join('');
  const all = total ?? chars.length;
  throw hostFailure('partly_typed', `type text: typed ${n} of ${all} characters: XTest refused the key`, { typed: n, total: all });
};

describe('FallbackTextInsertionAdapter', () => {
  interface Row {
    name: string;
    text: string;
    setup?: (controller: AbortController) => void;
    abortFirst?: boolean;
    method?: 'keyboard' | 'clipboard';
    error?: { type: new (...args: never[]) => Error; message: string | RegExp; code?: string };
    field: string;
    commands: string[];
  }
  const rows: Row[] = [
    {
      name: 'typed',
      text: 'Bonjour à tous\r\nsuite',
      method: 'keyboard',
      field: 'Bonjour à tous\nsuite',
      commands: ['platform_is_secure_field', 'insertion_insert_at_cursor'],
    },
    {
      name: 'typing fails before any key: the whole text is pasted',
      text: 'héllo 😀',
      setup: () => (typing = () => { throw 'keyboard synthesizer: cannot open display'; }),
      method: 'clipboard',
      field: 'héllo 😀',
      commands: ['platform_is_secure_field', 'insertion_insert_at_cursor', 'clipboard|write_tracked', 'insertion_simulate_paste', 'clipboard|wait_served'],
    },
    {
      name: 'typing fails part-way: only the rest is pasted, counted in code points',
      text: '😀é abc\tdéf',
      setup: () => (typing = failAfter(4)),
      method: 'clipboard',
      field: '😀é abc\tdéf',
      commands: ['platform_is_secure_field', 'insertion_insert_at_cursor', 'clipboard|write_tracked', 'insertion_simulate_paste', 'clipboard|wait_served'],
    },
    {
      name: 'the failure counts another text: nothing known went out, the whole text is pasted',
      text: 'abc',
      setup: () => (typing = failAfter(0, 7)),
      method: 'clipboard',
      field: 'abc',
      commands: ['platform_is_secure_field', 'insertion_insert_at_cursor', 'clipboard|write_tracked', 'insertion_simulate_paste', 'clipboard|wait_served'],
    },
    {
      name: 'every character went out before the failure: nothing is pasted',
      text: 'abc',
      setup: () => (typing = failAfter(3)),
      method: 'keyboard',
      field: 'abc',
      commands: ['platform_is_secure_field', 'insertion_insert_at_cursor'],
    },
    {
      name: 'clipboard write fails: the paste is not attempted',
      text: 'abc',
      setup: () => {
        typing = () => { throw 'type text: BadValue'; };
        shell.fail('clipboard|write_tracked', 'clipboard unavailable');
      },
      error: { type: ClipboardError, message: 'clipboard unavailable', code: 'write_failed' },
      field: '',
      commands: ['platform_is_secure_field', 'insertion_insert_at_cursor', 'clipboard|write_tracked'],
    },
    {
      name: 'the paste keystrokes fail',
      text: 'abc',
      setup: () => {
        typing = () => { throw 'type text: BadValue'; };
        shell.fail('insertion_simulate_paste', 'click v: BadValue');
      },
      error: { type: InsertionFailedError, message: 'click v: BadValue', code: 'invoke_failed' },
      field: '',
      commands: ['platform_is_secure_field', 'insertion_insert_at_cursor', 'clipboard|write_tracked', 'insertion_simulate_paste'],
    },
    {
      name: 'aborted before anything',
      text: 'abc',
      abortFirst: true,
      error: { type: Error, message: 'Insertion aborted' },
      field: '',
      commands: [],
    },
    {
      name: 'aborted while typing, which then fails: no clipboard fallback',
      text: 'abc',
      setup: (controller) =>
        (typing = (text) => {
          controller.abort();
          failAfter(1)(text);
        }),
      error: { type: Error, message: 'Insertion aborted' },
      field: 'a',
      // Given up, the insertion is called off: the host sends nothing more of it.
      commands: ['platform_is_secure_field', 'insertion_insert_at_cursor', 'insertion_call_off'],
    },
    {
      name: 'the host sent nothing and a paste would fare no better: no clipboard fallback',
      text: 'abc',
      setup: () => {
        typing = () => {
          throw hostFailure('not_typed', 'insertion: our shortcut was still held after 120 s');
        };
      },
      error: { type: InsertionFailedError, message: 'insertion: our shortcut was still held after 120 s', code: 'invoke_failed' },
      field: '',
      commands: ['platform_is_secure_field', 'insertion_insert_at_cursor'],
    },
    {
      name: 'secure field: never typed, pasted',
      text: 'secret',
      setup: () => shell.handle('platform_is_secure_field', () => true),
      method: 'clipboard',
      field: 'secret',
      commands: ['platform_is_secure_field', 'clipboard|write_tracked', 'insertion_simulate_paste', 'clipboard|wait_served'],
    },
  ];

  it.each(rows)('$name', async (row) => {
    const controller = new AbortController();
    row.setup?.(controller);
    if (row.abortFirst) controller.abort();
    const result = new FallbackTextInsertionAdapter().insertAtCursor(row.text, controller.signal);
    if (row.error) {
      const error = await result.then(
        () => null,
        (e: unknown) => e,
      );
      expect(error).toBeInstanceOf(row.error.type);
      expect((error as Error).message).toEqual(row.error.message);
      if (row.error.code) expect((error as InfraError).code).toBe(row.error.code);
    } else {
      await expect(result).resolves.toEqual({ method: row.method });
    }
    expect(field).toBe(row.field);
    expect(cmds()).toEqual(row.commands);
  });

  it('calls off the very insertion it gave up on, and hears the host wait for the keyboard', async () => {
    const controller = new AbortController();
    const heard: boolean[] = [];
    let answer!: () => void;
    shell.handle('insertion_insert_at_cursor', (a) => {
      void shell.sendOnChannel(a.progress, { phase: 'waiting' });
      void shell.sendOnChannel(a.progress, { phase: 'typing' });
      void shell.sendOnChannel(a.progress, { phase: 'waiting' });
      return new Promise<null>((resolve) => (answer = () => resolve(null)));
    });
    const result = new FallbackTextInsertionAdapter().insertAtCursor('abc', controller.signal, undefined, (w) => heard.push(w));
    await vi.waitFor(() => expect(heard).toEqual([true, false, true]));
    controller.abort();
    answer();
    await result.catch(() => {});
    const [insert] = shell.callsOf('insertion_insert_at_cursor');
    const [callOff] = shell.callsOf('insertion_call_off');
    expect(typeof insert!.ticket).toBe('string');
    expect(callOff!.ticket).toBe(insert!.ticket);
  });

  it('sends the text cleaned of control characters, and pastes the cleaned rest', async () => {
    typing = failAfter(2);
    await new FallbackTextInsertionAdapter().insertAtCursor('a\u0007b\r\nc\u009bd\u001b[0m', new AbortController().signal);
    expect(shell.callsOf('insertion_insert_at_cursor')[0]!.text).toBe('ab\ncd[0m');
    expect(shell.callsOf('clipboard|write_tracked')).toEqual([{ text: '\ncd[0m' }]);
    expect(field).toBe('ab\ncd[0m');
  });

  // The answer asked ahead decides, even when the host would now answer otherwise,
  // and the host is not asked a second time.
  it.each([
    { ahead: true, now: false, method: 'clipboard', commands: ['platform_is_secure_field', 'clipboard|write_tracked', 'insertion_simulate_paste', 'clipboard|wait_served'] },
    { ahead: false, now: true, method: 'keyboard', commands: ['platform_is_secure_field', 'insertion_insert_at_cursor'] },
  ])('a secure-field answer asked ahead ($ahead) is the one used', async ({ ahead, now, method, commands }) => {
    shell.handle('platform_is_secure_field', () => ahead);
    const adapter = new FallbackTextInsertionAdapter();
    const look = adapter.lookAhead();
    await look.secureField;
    shell.handle('platform_is_secure_field', () => now);
    await expect(adapter.insertAtCursor('pw', new AbortController().signal, look)).resolves.toEqual({ method });
    expect(field).toBe('pw');
    expect(cmds()).toEqual(commands);
  });
});

describe('readying the typing', () => {
  it.each([
    { name: 'a host that connects its synthesizer ahead', fails: false },
    { name: 'a host that cannot', fails: true },
  ])('$name types the text', async ({ fails }) => {
    if (fails) shell.fail('insertion_prepare', 'input thread dispatch: the input thread has stopped');
    const adapter = new FallbackTextInsertionAdapter();
    adapter.prepare();
    await expect(adapter.insertAtCursor('ok', new AbortController().signal)).resolves.toEqual({ method: 'keyboard' });
    expect(field).toBe('ok');
    expect(cmds()).toEqual(['insertion_prepare', 'platform_is_secure_field', 'insertion_insert_at_cursor']);
  });
});

describe('the clipboard after a paste', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    typing = () => {
      throw 'type text: BadValue';
    };
  });
  const settle = async () => {
    for (let i = 0; i < 50; i += 1) await Promise.resolve();
  };
  const paste = (adapter: FallbackTextInsertionAdapter, text: string) => adapter.insertAtCursor(text, new AbortController().signal);
  /** A target that reads the clipboard only `ms` after Control+V, or never. */
  const slowTarget = (ms: number | null) =>
    shell.handle('insertion_simulate_paste', () => {
      if (ms !== null) setTimeout(() => void (field += shell.clipboardReadByTarget()), ms);
    });
  const outcome = (promise: Promise<unknown>) => {
    const seen: { value?: unknown; error?: unknown } = {};
    promise.then(
      (value) => void (seen.value = value),
      (error: unknown) => void (seen.error = error),
    );
    return seen;
  };

  it('a target that reads late pastes the dictated text, counted once it read; the clipboard keeps it', async () => {
    shell.clipboard = 'copied by the user';
    slowTarget(1500);
    const result = outcome(paste(new FallbackTextInsertionAdapter(), 'dictated'));
    await vi.advanceTimersByTimeAsync(1499);
    await settle();
    expect(result).toEqual({}); // not counted before it was read
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(field).toBe('dictated');
    expect(result).toEqual({ value: { method: 'clipboard' } });
    await vi.advanceTimersByTimeAsync(PASTE_READ_LIMIT_MS * 2);
    await settle();
    expect(shell.clipboard).toBe('dictated');
  });

  it('a paste nobody reads is a failure, and the text stays on the clipboard to paste by hand', async () => {
    slowTarget(null);
    const result = outcome(paste(new FallbackTextInsertionAdapter(), 'dictated'));
    await vi.advanceTimersByTimeAsync(PASTE_READ_LIMIT_MS - 1);
    await settle();
    expect(result).toEqual({});
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(result.error).toBeInstanceOf(InsertionFailedError);
    expect((result.error as InsertionFailedError).message).toBe('the focused application did not read the pasted text within 5 s');
    expect(mapError(result.error).code).toBe('invoke_failed');
    expect(shell.clipboard).toBe('dictated');
    expect(field).toBe('');
  });

  it('another program takes the clipboard before the target reads: a failure, and its text stays', async () => {
    slowTarget(1000);
    const result = outcome(paste(new FallbackTextInsertionAdapter(), 'dictated'));
    await settle();
    shell.clipboard = 'copied elsewhere';
    await vi.advanceTimersByTimeAsync(1000);
    await settle();
    expect(result.error).toBeInstanceOf(InsertionFailedError);
    expect(shell.clipboard).toBe('copied elsewhere');
  });

  it('keeps the text on the clipboard when the paste keystrokes failed, so the user can paste it', async () => {
    shell.fail('insertion_simulate_paste', 'press: BadValue');
    await expect(paste(new FallbackTextInsertionAdapter(), 'dictated')).rejects.toBeInstanceOf(InsertionFailedError);
    await vi.advanceTimersByTimeAsync(PASTE_READ_LIMIT_MS);
    await settle();
    expect(shell.clipboard).toBe('dictated');
  });
});

describe('mapError', () => {
  it.each([
    ['Timeout waiting for the window', InsertionTimeoutError, 'unsupported'],
    ['no CARET found', InsertionTimeoutError, 'unsupported'],
    ['Permission denied', InsertionFailedError, 'permission_denied'],
    ['needs Accessibility access', InsertionFailedError, 'permission_denied'],
    ['type text: typed 3 of 9 characters: BadValue', InsertionFailedError, 'invoke_failed'],
  ])('%s', (text, type, code) => {
    for (const failure of [text, new Error(text)]) {
      const error = mapError(failure);
      expect(error.constructor).toBe(type);
      expect(error).toBeInstanceOf(InfraError);
      expect(error.code).toBe(code);
      expect(error.message).toBe(text);
    }
  });
});

describe('wrappers', () => {
  it('sends the default time limit unless given one, and classifies a failure', async () => {
    await insertAtCursor('a');
    await insertAtCursor('b', { timeoutMs: 50 });
    expect(shell.callsOf('insertion_insert_at_cursor')).toEqual([
      { text: 'a', timeoutMs: DEFAULT_TIMEOUT_MS },
      { text: 'b', timeoutMs: 50 },
    ]);
    shell.fail('insertion_insert_at_cursor', 'main-thread dispatch: event loop ended');
    await expect(insertAtCursor('c')).rejects.toMatchObject({ name: 'InsertionFailedError', code: 'invoke_failed', message: 'main-thread dispatch: event loop ended' });
  });

  it('isSecureField counts a failure as no', async () => {
    shell.handle('platform_is_secure_field', () => true);
    await expect(isSecureField()).resolves.toBe(true);
    shell.fail('platform_is_secure_field', 'boom');
    await expect(isSecureField()).resolves.toBe(false);
  });

  it.each([
    ['a\r\nb\rc', 'a\nb\nc'],
    ['tab\tand\nline', 'tab\tand\nline'],
    ['bell\u0007 esc\u001b del\u007f c1\u0085\u009f', 'bell esc del c1'],
    ['é 😀 漢字 \u00a0', 'é 😀 漢字 \u00a0'],
  ])('sanitizeInsertionText(%j)', (text, clean) => {
    expect(sanitizeInsertionText(text)).toBe(clean);
  });

  it('typedBeforeFailure reads only a count that matches the text sent', () => {
    const partly = (typed: number, total: number) =>
      new HostError(`type text: typed ${typed} of ${total} characters: x`, 'partly_typed', { typed, total });
    expect(typedBeforeFailure(partly(2, 3), 'a😀b')).toBe(2);
    expect(typedBeforeFailure(partly(2, 4), 'a😀b')).toBe(0);
    expect(typedBeforeFailure(partly(5, 3), 'a😀b')).toBe(0);
    expect(typedBeforeFailure('type text: BadValue', 'a😀b')).toBe(0);
    // The count is the code's data: the words of a text never give one, and a wrapper's cause still does.
    expect(typedBeforeFailure(new HostError('type text: typed 2 of 3 characters: x'), 'a😀b')).toBe(0);
    expect(typedBeforeFailure(new Error('insertion failed', { cause: partly(1, 3) }), 'a😀b')).toBe(1);
  });
});
