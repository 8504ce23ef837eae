// In-memory stand-in for the host, used by every web test. One FakeShell is
// "the host": it owns the command handlers, the call log, the store files and
// the event bus; each facility's handlers are in web/shell/<facility>.fake.ts. Each FakeWindow is one page's `__SORVEL_IPC__`, so a test can
// run the main window and the island side by side over the same bus.
//
//   const shell = installFakeShell();            // window "main", installed
//   shell.handle('launch_is_enabled', () => true);
//   shell.fail('store|save', 'disk full');       // every call rejects
//   const gate = shell.gate('store|save');       // calls wait for the test
//   const held = await gate.next(); held.proceed();
//   const island = shell.window('island');       // a second page
//   shell.refuseShortcut('Alt+D');               // another program has taken it
//   await shell.pressShortcut('Alt+D');          // the user holds a registered combination

import { setShellIpc, type ShellChannel, type ShellEvent, type ShellIpc, type ShellMeta, type UnlistenFn } from './core';
import { FakeShortcuts } from './global-shortcut.fake';
import { FakeStores, type FakeStoreFile } from './store.fake';

// Each facility's part of the fake, beside its page side: web/shell/<facility>.fake.ts
// exports installFake(shell), which registers that facility's handlers.
const facilityFakes = import.meta.glob<{ installFake: (shell: FakeShell) => void }>('./*.fake.ts', { eager: true });

export type { FakeStoreFile } from './store.fake';

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T | PromiseLike<T>): void;
  reject(reason?: unknown): void;
  readonly settled: boolean;
}

export function deferred<T = void>(): Deferred<T> {
  let resolve!: (value: T | PromiseLike<T>) => void;
  let reject!: (reason?: unknown) => void;
  let settled = false;
  const promise = new Promise<T>((res, rej) => {
    resolve = (v) => {
      settled = true;
      res(v);
    };
    reject = (e) => {
      settled = true;
      rej(e);
    };
  });
  return {
    promise,
    resolve,
    reject,
    get settled() {
      return settled;
    },
  };
}

/** Lets pending promise chains and zero-delay timers run. */
export async function flush(rounds = 3): Promise<void> {
  for (let i = 0; i < rounds; i += 1) {
    await new Promise<void>((r) => setTimeout(r, 0));
  }
}

export interface FakeCall {
  window: string;
  cmd: string;
  args: Record<string, unknown>;
}

export interface HandlerContext {
  window: FakeWindow;
  shell: FakeShell;
}

export type FakeHandler = (args: Record<string, unknown>, ctx: HandlerContext) => unknown;

/** A call (or a listen) stopped at a gate until the test lets it go. */
export interface HeldCall {
  cmd: string;
  window: string;
  args: Record<string, unknown>;
  /** Run it as if the gate were not there. */
  proceed(): void;
  resolve(value?: unknown): void;
  reject(error: unknown): void;
}

export class Gate {
  private readonly held: HeldCall[] = [];
  private readonly waiters: Array<(call: HeldCall) => void> = [];
  private open = false;

  constructor(private readonly onClose: () => void) {}

  /** @internal */
  push(call: HeldCall): boolean {
    if (this.open) return false;
    const waiter = this.waiters.shift();
    if (waiter) {
      // Keep it in `pending` too, so the test can inspect it either way.
      this.held.push(call);
      waiter(call);
    } else {
      this.held.push(call);
    }
    return true;
  }

  /** Calls currently held, oldest first. */
  get pending(): readonly HeldCall[] {
    return this.held;
  }

  /** The next held call: one already waiting, or the next to arrive. */
  next(): Promise<HeldCall> {
    const waiting = this.held.find((c) => !(c as HeldInternal).taken);
    if (waiting) {
      (waiting as HeldInternal).taken = true;
      return Promise.resolve(waiting);
    }
    return new Promise((resolve) =>
      this.waiters.push((c) => {
        (c as HeldInternal).taken = true;
        resolve(c);
      }),
    );
  }

  /** Lets every held call proceed and stops holding new ones. */
  release(): void {
    this.open = true;
    for (const call of this.held.splice(0)) call.proceed();
    this.onClose();
  }

  /** @internal */
  forget(call: HeldCall): void {
    const i = this.held.indexOf(call);
    if (i >= 0) this.held.splice(i, 1);
  }
}

interface HeldInternal extends HeldCall {
  taken?: boolean;
}

interface Listener {
  id: number;
  event: string;
  window: FakeWindow;
  handler: (event: ShellEvent) => void;
}

interface Failure {
  error: unknown;
  times: number; // Infinity for "until cleared"
}

export interface FakeShellOptions {
  platform?: string;
  locale?: string | null;
  devBuild?: boolean;
  /** Links the program was started with (`deep-link|get_current`). */
  currentLinks?: string[] | null;
  windows?: string[];
}

const CHANNEL_PREFIX = '__sorvel_channel__:';

class FakeTrackedClipboard {
  lastId = 0;
  current: { id: number; text: string; served: boolean } | null = null;
  readonly waiters = new Set<(taken: string) => void>();
  settle(taken: string): void {
    for (const answer of [...this.waiters]) answer(taken);
    this.waiters.clear();
  }
}

export class FakeShell {
  readonly calls: FakeCall[] = [];
  readonly windows = new Map<string, FakeWindow>();
  /** Saved store files as their text on "disk", by path. */
  readonly files = new Map<string, string>();
  /** Exit codes asked for through `process|exit`. */
  readonly exits: number[] = [];
  restarts = 0;
  /** Every host emission and page emit, in order. */
  readonly emitted: Array<{ from: string | null; target: string | null; event: string; payload: unknown }> = [];
  currentLinks: string[] | null;
  readonly platform: string;

  private readonly handlers = new Map<string, FakeHandler>();
  private readonly failures = new Map<string, Failure>();
  private readonly gates = new Map<string, Gate>();
  private readonly listenGates = new Map<string, Gate>();
  private readonly listenFailures = new Map<string, Failure>();
  private listeners: Listener[] = [];
  private nextListenerId = 1;
  private nextChannelId = 1;
  private readonly channels = new Map<number, FakeChannel<unknown>>();
  /** @internal the store fake's files */
  readonly stores = new FakeStores(this.files);
  private readonly options: FakeShellOptions;

  constructor(options: FakeShellOptions = {}) {
    this.options = options;
    this.platform = options.platform ?? 'linux';
    this.currentLinks = options.currentLinks ?? null;
    for (const label of options.windows ?? ['main', 'island']) this.windowState.set(label, { visible: label === 'main', focused: false });
    this.installDefaults();
  }

  // ---- pages ----

  /** The page bridge of one window (created on first use). */
  window(label = 'main'): FakeWindow {
    let w = this.windows.get(label);
    if (!w) {
      w = new FakeWindow(this, label, this.metaFor(label));
      this.windows.set(label, w);
      if (!this.windowState.has(label)) this.windowState.set(label, { visible: false, focused: false });
    }
    return w;
  }

  private metaFor(label: string): ShellMeta {
    return {
      platform: this.platform,
      arch: 'x86_64',
      family: this.platform === 'windows' ? 'windows' : 'unix',
      osType: this.platform,
      version: '6.1.0',
      locale: this.options.locale ?? 'en-US',
      exeExtension: this.platform === 'windows' ? 'exe' : '',
      windowLabel: label,
      devBuild: this.options.devBuild ?? true,
      settings: __SORVEL_BUILD_SETTINGS__,
    };
  }

  // ---- commands ----

  /** Replaces the handler of one command (program command or facility key). */
  handle(cmd: string, handler: FakeHandler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  /** Makes a command reject with `error` (a host text by default) `times` times, or until `clearFailure`. */
  fail(cmd: string, error: unknown = `${cmd}: injected failure`, times = Infinity): this {
    this.failures.set(cmd, { error, times });
    return this;
  }

  failOnce(cmd: string, error: unknown = `${cmd}: injected failure`): this {
    return this.fail(cmd, error, 1);
  }

  clearFailure(cmd: string): this {
    this.failures.delete(cmd);
    return this;
  }

  /** Holds every call of `cmd` until the test proceeds, resolves or rejects it. */
  gate(cmd: string): Gate {
    const gate = new Gate(() => this.gates.delete(cmd));
    this.gates.set(cmd, gate);
    return gate;
  }

  /** Holds every `listen` of `event` before the subscription is in place. */
  gateListen(event: string): Gate {
    const gate = new Gate(() => this.listenGates.delete(event));
    this.listenGates.set(event, gate);
    return gate;
  }

  /** Makes `listen(event)` reject. */
  failListen(event: string, error: unknown = `listen ${event}: injected failure`, times = Infinity): this {
    this.listenFailures.set(event, { error, times });
    return this;
  }

  clearListenFailure(event: string): this {
    this.listenFailures.delete(event);
    return this;
  }

  /** Arguments of every call of `cmd`, in order. */
  callsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  /** @internal */
  invoke(window: FakeWindow, cmd: string, rawArgs: Record<string, unknown> | undefined): Promise<unknown> {
    const args = serialiseArgs(rawArgs ?? {});
    this.calls.push({ window: window.label, cmd, args });
    return new Promise((resolve, reject) => {
      const run = () => {
        const failure = this.failures.get(cmd);
        if (failure) {
          failure.times -= 1;
          if (failure.times <= 0) this.failures.delete(cmd);
          reject(failure.error);
          return;
        }
        const handler = this.handlers.get(cmd);
        if (!handler) {
          reject(`Command ${cmd} not found`);
          return;
        }
        try {
          Promise.resolve(handler(args, { window, shell: this })).then(resolve, reject);
        } catch (error) {
          reject(error instanceof Error ? error.message : error);
        }
      };
      const gate = this.gates.get(cmd);
      const held: HeldCall = {
        cmd,
        window: window.label,
        args,
        proceed: () => {
          gate?.forget(held);
          run();
        },
        resolve: (value) => {
          gate?.forget(held);
          resolve(value ?? null);
        },
        reject: (error) => {
          gate?.forget(held);
          reject(error);
        },
      };
      // Answers arrive asynchronously, as from the real host.
      queueMicrotask(() => {
        if (!gate || !gate.push(held)) run();
      });
    });
  }

  // ---- events ----

  /** @internal */
  listen(window: FakeWindow, event: string, handler: (event: ShellEvent) => void): Promise<UnlistenFn> {
    return new Promise((resolve, reject) => {
      const register = () => {
        const failure = this.listenFailures.get(event);
        if (failure) {
          failure.times -= 1;
          if (failure.times <= 0) this.listenFailures.delete(event);
          reject(failure.error);
          return;
        }
        const listener: Listener = { id: this.nextListenerId++, event, window, handler };
        this.listeners.push(listener);
        resolve(async () => {
          this.listeners = this.listeners.filter((l) => l !== listener);
        });
      };
      const gate = this.listenGates.get(event);
      const held: HeldCall = {
        cmd: 'event|listen',
        window: window.label,
        args: { event },
        proceed: () => {
          gate?.forget(held);
          register();
        },
        resolve: () => held.proceed(),
        reject: (error) => {
          gate?.forget(held);
          reject(error);
        },
      };
      queueMicrotask(() => {
        if (!gate || !gate.push(held)) register();
      });
    });
  }

  /** Live subscriptions to `event` (in one window, or all). */
  listenerCount(event: string, window?: string): number {
    return this.listeners.filter((l) => l.event === event && (window === undefined || l.window.label === window)).length;
  }

  /** The host emits `event`: to every window, or to `target` only. Resolves once delivered. */
  async hostEmit(event: string, payload?: unknown, target?: string): Promise<void> {
    this.deliver(null, target ?? null, event, payload);
    await flush(1);
  }

  /** @internal */
  deliver(from: string | null, target: string | null, event: string, payload: unknown): void {
    const copy = payload === undefined ? null : JSON.parse(JSON.stringify(payload));
    this.emitted.push({ from, target, event, payload: copy });
    const targets = this.listeners.filter((l) => l.event === event && (target === null || l.window.label === target));
    for (const l of targets) {
      queueMicrotask(() => {
        // A listener removed meanwhile gets nothing, as with the real bus.
        if (this.listeners.includes(l)) l.handler({ event, id: l.id, payload: copy });
      });
    }
  }

  /** Payloads emitted on `event`, in order. */
  emitsOf(event: string): unknown[] {
    return this.emitted.filter((e) => e.event === event).map((e) => e.payload);
  }

  // ---- channels ----

  /** @internal */
  registerChannel(channel: FakeChannel<unknown>): number {
    const id = this.nextChannelId++;
    this.channels.set(id, channel);
    return id;
  }

  /** The channel passed as an argument (its serialised form or its id). */
  channel<T = unknown>(ref: unknown): FakeChannel<T> {
    const id = typeof ref === 'number' ? ref : typeof ref === 'string' && ref.startsWith(CHANNEL_PREFIX) ? Number(ref.slice(CHANNEL_PREFIX.length)) : NaN;
    const channel = this.channels.get(id);
    if (!channel) throw new Error(`no fake channel ${String(ref)}`);
    return channel as unknown as FakeChannel<T>;
  }

  /** The host sends one message on a channel. */
  async sendOnChannel(ref: unknown, message: unknown): Promise<void> {
    const channel = this.channel(ref);
    const copy = JSON.parse(JSON.stringify(message ?? null));
    queueMicrotask(() => {
      if (!channel.closed) channel.onmessage(copy);
    });
    await flush(1);
  }

  // ---- windows, store, process ----

  readonly windowState = new Map<string, { visible: boolean; focused: boolean; interactiveRegion?: FakeRegion | null; visibleRegion?: FakeRegion | null }>();

  /** The user presses the close button of `label`. Returns true when a page kept it open. */
  async requestClose(label = 'main'): Promise<boolean> {
    const intercepted = this.listenerCount(WINDOW_CLOSE_REQUESTED, label) > 0;
    if (intercepted) {
      this.deliver(null, label, WINDOW_CLOSE_REQUESTED, { label });
    } else {
      const state = this.windowState.get(label);
      if (state) state.visible = false;
    }
    await flush(1);
    return intercepted;
  }

  /** A store file as the host holds it in memory. */
  storeFile(path: string): FakeStoreFile {
    return this.stores.file(path);
  }

  /** Seeds a store file on "disk", as a previous run would have left it. */
  seedFile(path: string, contents: Record<string, unknown>): this {
    this.stores.seed(path, contents);
    return this;
  }

  /** A saved file parsed back. */
  readFile(path: string): Record<string, unknown> | undefined {
    const text = this.files.get(path);
    return text === undefined ? undefined : (JSON.parse(text) as Record<string, unknown>);
  }

  private installDefaults(): void {
    for (const part of Object.values(facilityFakes)) part.installFake(this);
    // The program's own commands the pages need answered by default.
    this.handle('window_set_dock_icon_visible', () => null);
    // The tray is there in the fake, so closing main puts it in the tray.
    this.handle('window_hide_main', () => {
      const main = this.windowState.get('main');
      if (main) main.visible = false;
      return null;
    });
    // The island's screen: one 1920x1080 screen (its window metrics are the window fake's).
    this.handle('island_metrics', () => [FAKE_SCREEN]);
    this.handle('island_pin_to_screen_top', (a) => {
      if (typeof a.topOffset !== 'number') throw 'invalid args `topOffset` for command `island_pin_to_screen_top`';
      return null;
    });
  }

  clipboard = '';
  /** @internal the clipboard fake's tracked write and the waits on it */
  readonly trackedClipboard = new FakeTrackedClipboard();

  /**
   * The focused application reads the clipboard, as its paste does: the text,
   * with a tracked write counted as read (or as replaced when the text changed).
   */
  clipboardReadByTarget(): string {
    const current = this.trackedClipboard.current;
    if (current && !current.served) {
      if (this.clipboard === current.text) {
        current.served = true;
        this.trackedClipboard.settle('served');
      } else {
        this.trackedClipboard.settle('replaced');
      }
    }
    return this.clipboard;
  }

  // ---- global shortcuts ----

  /** @internal the global-shortcut fake's registrations */
  readonly shortcutHost = new FakeShortcuts(this);
  /** Live registrations by combination, with the channel that hears them. */
  get shortcuts(): FakeShortcuts['live'] {
    return this.shortcutHost.live;
  }

  /** Another program holds `combo`: registering it rejects with `error` until `allowShortcut`. */
  refuseShortcut(combo: string, error: unknown = `shortcut already in use by another application: ${combo}`): this {
    this.shortcutHost.refused.set(combo, error);
    return this;
  }

  allowShortcut(combo: string): this {
    this.shortcutHost.refused.delete(combo);
    return this;
  }

  /** The user presses a registered combination; false when nothing holds it. */
  async pressShortcut(combo: string, at?: number): Promise<boolean> {
    return this.shortcutHost.event(combo, 'Pressed', at);
  }

  async releaseShortcut(combo: string, at?: number): Promise<boolean> {
    return this.shortcutHost.event(combo, 'Released', at);
  }

  /** Installs `window(label)` as the page bridge of this test (default "main"). */
  install(label = 'main'): this {
    this.installed = label;
    setShellIpc(this.window(label));
    return this;
  }

  /**
   * Runs `fn` with `window(label)` as the page bridge seen by `web/shell`.
   * Only bridge calls made synchronously inside `fn` count as that window's
   * (listen, emit, the first invoke); later ones go out as the installed window.
   */
  as<T>(label: string, fn: () => T): T {
    setShellIpc(this.window(label));
    try {
      return fn();
    } finally {
      setShellIpc(this.window(this.installed));
    }
  }

  installed = 'main';
}

export const WINDOW_CLOSE_REQUESTED = 'window://close-requested';

/** A window's interactive region as last set, CSS pixels. */
export interface FakeRegion {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** What the fake's `island_metrics` answers unless a test says otherwise. */
export const FAKE_SCREEN = Object.freeze({
  name: 'FAKE-1',
  isActive: true,
  hasNotch: false,
  notchWidth: 200,
  menuBarHeight: 0,
  isBuiltIn: false,
  scaleFactor: 1,
  frame: Object.freeze({ x: 0, y: 0, width: 1920, height: 1080 }),
});

export class FakeWindow implements ShellIpc {
  readonly Channel: ShellIpc['Channel'];

  constructor(
    readonly shell: FakeShell,
    readonly label: string,
    readonly meta: ShellMeta,
  ) {
    const owner = this;
    this.Channel = class<T> extends FakeChannel<T> {
      constructor(onmessage?: (message: T) => void) {
        super(owner.shell, owner.label, onmessage);
      }
    } as unknown as ShellIpc['Channel'];
  }

  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
    return this.shell.invoke(this, cmd, args) as Promise<T>;
  }

  listen<T = unknown>(event: string, handler: (event: ShellEvent<T>) => void): Promise<UnlistenFn> {
    return this.shell.listen(this, event, handler as (event: ShellEvent) => void);
  }

  async emit(event: string, payload?: unknown): Promise<void> {
    this.shell.deliver(this.label, null, event, payload);
  }

  async emitTo(target: string, event: string, payload?: unknown): Promise<void> {
    this.shell.deliver(this.label, target, event, payload);
  }
}

export class FakeChannel<T> implements ShellChannel<T> {
  readonly id: number;
  onmessage: (message: T) => void;
  /** Closed by the page: the host's later messages are dropped, as the bridge does. */
  closed = false;

  constructor(
    shell: FakeShell,
    readonly window: string,
    onmessage?: (message: T) => void,
  ) {
    this.onmessage = onmessage ?? (() => {});
    this.id = shell.registerChannel(this as unknown as FakeChannel<unknown>);
  }

  close(): void {
    this.closed = true;
    this.onmessage = () => {};
  }

  toJSON(): string {
    return `${CHANNEL_PREFIX}${this.id}`;
  }
}

// Arguments travel as JSON, as over the real bridge; channels become their reference.
function serialiseArgs(args: Record<string, unknown>): Record<string, unknown> {
  return JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
}

/** A fresh host with window "main" installed as this test's page bridge. */
export function installFakeShell(options: FakeShellOptions = {}): FakeShell {
  return new FakeShell(options).install('main');
}

/** Removes the fake bridge (for `afterEach`). */
export function uninstallFakeShell(): void {
  setShellIpc(null);
}
